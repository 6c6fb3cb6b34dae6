// The entry point's decision: a fixed chain of mode selectors (the verb table first, then the
// launcher selectors) and a fallback, which together pick the one job this process does. The
// chosen handler gets the raw command tail and its result is the process exit code.
#pragma once

#include "platform/command_handler.h"

#include <QStringList>

namespace Zindle {

// A selector: looks at the argument list (program path at 0) and returns a handler, or nullptr
// when it does not apply.
using ModeSelector = CommandHandler (*)(const QStringList &arguments);

// One row of the verb table: the row matches when the argument list has at least
// minimumArguments elements (program path and verb included) and element 1 equals verb exactly.
struct VerbEntry
{
    int minimumArguments;
    const char *verb; // Latin-1
    CommandHandler handler;
};

// The verb table, in order, and its length.
extern const VerbEntry verbTable[];
extern const int verbTableSize;

// The handler of the first matching verb row; nullptr when no row matches.
CommandHandler selectVerb(const QStringList &arguments);

// Runs the selectors in order and returns the first handler one gives; the fallback when none does.
CommandHandler runChain(const QStringList &arguments, const ModeSelector *selectors, int selectorCount,
                        CommandHandler fallback);

// The process's own chain (verb table, launcher selectors, fallback) on the argument list. Never
// nullptr.
CommandHandler chooseHandler(const QStringList &arguments);

// The handler the process's chain falls back to when no selector applies.
CommandHandler fallbackJob();

// The entry point's work: chooses the handler from the arguments, destroys them, then runs the
// handler with the command tail and returns its result as the exit code.
int32_t runEntry(const wchar_t *commandTail, QStringList arguments);

} // namespace Zindle
