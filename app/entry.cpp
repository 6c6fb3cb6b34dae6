// The chain that picks this process's job: the verb table, then the launcher selectors, then the
// fallback. New verbs, selectors and the fallback are one-line additions to the tables below.
#include "app/entry.h"

#include "app/file_verbs.h"
#include "app/launcher_selectors.h"
#include "app/setup_app.h"
#include "platform/verbs.h"

#include <utility>

namespace Zindle {

// ---- The verb table: one row per verb, in this order. ----
const VerbEntry verbTable[] = {
    {3, CreateDirectoryVerb, createDirectoryCommand},
    {6, ReplaceVerb, replaceCommand},
    {2, UpdateVerb, updateCommand},
    {2, UninstallVerb, uninstallCommand},
    {2, InstallVerb, installCommand},
};
const int verbTableSize = int(sizeof verbTable / sizeof verbTable[0]);

namespace {

// ---- The chain: the verb selector first, then the launcher selectors. ----
const ModeSelector processSelectors[] = {
    selectVerb,
    selectPendingSelfUpdate,
    selectInstalledEntry,
    selectRegisteredCopy,
};

// ---- The fallback: the handler when no selector applies: the install job. ----
const CommandHandler processFallback = installCommand;

} // namespace

CommandHandler selectVerb(const QStringList &arguments)
{
    if (arguments.size() < 2)
        return nullptr;
    const QString &verb = arguments.at(1);
    for (const VerbEntry &row : verbTable) {
        if (arguments.size() >= row.minimumArguments && verb == QLatin1String(row.verb))
            return row.handler;
    }
    return nullptr;
}

CommandHandler runChain(const QStringList &arguments, const ModeSelector *selectors, int selectorCount,
                        CommandHandler fallback)
{
    for (int i = 0; i < selectorCount; ++i) {
        if (CommandHandler handler = selectors[i](arguments))
            return handler;
    }
    return fallback;
}

CommandHandler chooseHandler(const QStringList &arguments)
{
    return runChain(arguments, processSelectors, int(sizeof processSelectors / sizeof processSelectors[0]),
                    processFallback);
}

CommandHandler fallbackJob()
{
    return processFallback;
}

int32_t runEntry(const wchar_t *commandTail, QStringList arguments)
{
    CommandHandler handler = chooseHandler(arguments);
    {
        const QStringList destroyed = std::move(arguments);
    }
    static const wchar_t empty[] = L"";
    return handler(commandTail ? commandTail : empty);
}

} // namespace Zindle
