// Command lines and process starts: the one builder of every command line the setup tool writes,
// the reading of this process's own arguments and command tail, and the five ways it starts
// processes (plain, elevated, from a self-deleting temporary copy, and after the " -- " separator).
#pragma once

#include <QString>
#include <QStringList>

namespace Zindle {

// A command line for CreateProcessW or a registry value: the program (quoted when it holds a
// blank or any other white space and is not quoted already, slashes turned into backslashes) and
// each argument quoted and escaped so that the Windows argument rules give it back unchanged. An
// empty program gives a line that starts with a blank. Never fails.
QString buildCommandLine(const QString &program, const QStringList &arguments);

// The arguments of a command line by the documented Windows rules (CommandLineToArgvW); an empty
// list when the line cannot be split.
QStringList splitCommandLine(const QString &commandLine);

// This process's arguments, program path first; an empty list when they cannot be read.
QStringList processArguments();

// The command tail of a command line as a GUI entry point receives it: the program name (quoted
// or not) and the blanks after it removed. An empty string when nothing follows the program.
QString commandTailOf(const QString &commandLine);

// Starts the command line without waiting (handles inherited, caller's environment and current
// directory). False when the process could not be created.
bool startProcess(const QString &commandLine);

// Starts the program with the "runas" verb (the elevation prompt), hidden, waits for it and
// returns its exit code; -1 when it could not be started (also when the user declines).
int runElevatedAndWait(const QString &program, const QStringList &arguments);

// Starts a temporary copy of the running executable with the arguments. The copy deletes itself
// once both this process and the copy have ended. False when the copy could not be started.
bool runFromTempCopy(const QStringList &arguments);

// Starts the command that follows the first " -- " standing outside double quotes in the command
// tail: 1 when started, 0 when the start failed, -1 when there is no such separator.
int runAfterSeparator(const QString &commandTail);

// Position just after the first " -- " in the tail that stands outside double quotes (by the
// Windows argument rules), or -1 when there is none.
int separatorEnd(const QString &commandTail);

} // namespace Zindle
