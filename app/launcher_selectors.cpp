// The three launcher selectors of the entry chain, and the bookkeeping that keeps a pending
// self-update that can never be moved into place from restarting the program forever.
#include "app/launcher_selectors.h"

#include "app/file_verbs.h"
#include "engine/install_engine.h"
#include "engine/installation_files.h"
#include "platform/guards.h"
#include "platform/locations.h"
#include "platform/process.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace Zindle {

const int MaximumPendingHandovers = 3;

namespace {

// Hand-overs of one pending file, kept per program file in the product's registry key as
// "<size>:<modification time>|<count>". A pending file with another size or time counts anew.
class HandoverRecord
{
public:
    explicit HandoverRecord(const QString &programPath) : key_(handoverRecordKey(programPath)) {}

    // Hand-overs already made for the pending file with this identity.
    int count(const QString &identity)
    {
        const QString stored = store_.value(key_).toString();
        const int separator = stored.lastIndexOf(QLatin1Char('|'));
        if (separator < 0 || stored.left(separator) != identity)
            return 0;
        return stored.mid(separator + 1).toInt();
    }

    void store(const QString &identity, int count)
    {
        store_.setValue(key_, identity + QLatin1Char('|') + QString::number(count));
        store_.sync();
    }

    void clear()
    {
        if (store_.contains(key_)) {
            store_.remove(key_);
            store_.sync();
        }
    }

private:
    ProductStore store_;
    QString key_;
};

QString identityOf(const QFileInfo &file)
{
    return QString::number(file.size()) + QLatin1Char(':') +
           QString::number(file.lastModified().toMSecsSinceEpoch());
}

bool denotesProgram(const QString &path, const QFileInfo &program)
{
    const QString programPath = program.absoluteFilePath();
    if (path == programPath || path == QDir::toNativeSeparators(programPath))
        return true;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && canonical.compare(program.canonicalFilePath(), Qt::CaseInsensitive) == 0;
}

} // namespace

int32_t __cdecl doNothing(const wchar_t *)
{
    return 0;
}

CommandHandler selectPendingSelfUpdate(const QStringList &arguments)
{
    if (arguments.size() != 1)
        return nullptr;
    const QFileInfo program = executableInfo();
    if (program.filePath().isEmpty())
        return nullptr;
    const QFileInfo pending(program.absoluteFilePath() + PendingLauncherSuffix);
    HandoverRecord record(program.absoluteFilePath());
    if (!pending.exists()) {
        record.clear(); // the last hand-over, if any, did its job
        return nullptr;
    }
    if (countRunningInstances(program) != 1)
        return nullptr;
    const QString identity = identityOf(pending);
    const int made = record.count(identity);
    if (made >= MaximumPendingHandovers)
        return nullptr; // this file could not be moved into place: launch the client instead
    record.store(identity, made + 1);
    return selfUpdateHandoff;
}

CommandHandler selectInstalledEntry(const QStringList &)
{
    const QString directory = executableDirectory();
    if (directory.isEmpty())
        return nullptr;
    InstallEngine engine(directory);
    CommandHandler entry = nullptr;
    if (engine.loadCachedVersions())
        entry = engine.loadEntryFunction();
    if (!entry) {
        ClientVersion rootVersion(engine.root(), nullptr, QString(), QString());
        entry = rootVersion.resolveEntryFunction();
    }
    return entry;
}

CommandHandler selectRegisteredCopy(const QStringList &)
{
    const QString registered = registeredProgram();
    if (registered.isEmpty() || denotesProgram(registered, executableInfo()))
        return nullptr;
    startProcess(buildCommandLine(registered, QStringList()));
    return doNothing;
}

} // namespace Zindle
