// Child processes and kernel objects for tests, each behind an owner: a started program is a
// ChildProcess, which ends the child when the test lets go of it (also when an ASSERT leaves the
// test early), and a named event is a UniqueHandle. Also command lines, unique names for events
// and guards, and the process environment as Win32 sees it.
#pragma once

#include "platform/handles.h"

#include <QString>
#include <QStringList>

#include <climits>
#include <utility>

#include <windows.h>

namespace Zindle {

namespace support {

// What wait() and the run functions give when there is no exit code: the program did not start
// or did not end in time.
constexpr int NoExitCode = INT_MIN;

// Owns a started child process. On destruction (and on end()) a child that still runs is
// terminated and waited for, so no test leaves a child behind; release() hands the process
// handle over and lets the child live on.
class ChildProcess
{
public:
    ChildProcess() = default;
    explicit ChildProcess(UniqueHandle process) : process_(std::move(process)) {}
    ChildProcess(ChildProcess &&other) noexcept = default;
    ChildProcess &operator=(ChildProcess &&other) noexcept;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess() { end(); }

    // The process handle; nullptr when there is none.
    HANDLE get() const { return process_.get(); }
    explicit operator bool() const { return process_.isValid(); }
    // True while the child runs; false when it ended or there is none.
    bool isRunning() const;
    // Waits for the child to end; its exit code, or NoExitCode when there is none or it still
    // runs after the time (it is left running then).
    int wait(DWORD timeoutMs = 120000) const;
    // Terminates the child if it still runs, waits for it to go and lets go of the handle.
    void end();
    // The process handle, given up without ending the child; the owner is empty afterwards.
    UniqueHandle release() { return UniqueHandle(process_.release()); }

private:
    UniqueHandle process_;
};

// Quotes an argument for a command line when it is empty or holds a blank; test arguments never
// contain double quotes, and a trailing backslash is doubled inside the quotes.
QString quoted(const QString &argument);
// The command line made of the program and the raw argument texts, each quoted as needed.
QString commandLineOf(const QString &program, const QStringList &arguments);

// Starts a raw command line (in the given current directory, if any); an empty owner when the
// start failed. Children see this program's process id in ZINDLE_TEST_PROGRAM_PID.
ChildProcess startCommand(const QString &commandLine, const QString &currentDirectory = QString());
// Starts the program with the arguments; an empty owner when the start failed.
ChildProcess startProgram(const QString &program, const QStringList &arguments,
                          const QString &currentDirectory = QString());
// Runs a command line to its end; the exit code, or NoExitCode when it did not start or did not
// end within the time (it is terminated then).
int runCommand(const QString &commandLine, DWORD timeoutMs = 120000);
// Runs a command line in a job object of its own until every process in the job has ended (the
// command and whatever it started, directly or not); the command's exit code, and in *processes
// how many processes were in the job, the command included. NoExitCode, with *processes -1, when
// the command did not start, the job could not be asked, or its processes did not all end within
// the time (the whole job is terminated then).
int runCommandAndDescendants(const QString &commandLine, int *processes, DWORD timeoutMs = 120000);
// Runs the program with the arguments to its end; as runCommand.
int runProgram(const QString &program, const QStringList &arguments,
               const QString &currentDirectory = QString(), DWORD timeoutMs = 120000);

// A named manual-reset event, not signalled; an empty handle on failure.
UniqueHandle makeEvent(const QString &name);
// A name unique to this test process and moment, for events and guards.
QString uniqueName(const QString &base);

// The process environment as Win32 (and so every child and the fixture client) sees it. The C
// runtime's narrow copy is not used: it would take the text in the ANSI code page. Empty when
// the variable is not set.
QString variable(const char *name);
void setVariable(const char *name, const QString &value);
void unsetVariable(const char *name);

} // namespace support

} // namespace Zindle
