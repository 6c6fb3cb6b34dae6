// Child processes, events and the environment for tests.
#include "support/processes.h"

#include <QDir>

#include <string>
#include <vector>

namespace Zindle {

namespace support {

// The self-check keeps an object from ending its own child when it is assigned to itself.
// Otherwise the current child is ended (terminated if it still runs) before the other's handle is
// taken, and the other is left empty.
ChildProcess &ChildProcess::operator=(ChildProcess &&other) noexcept
{
    if (this != &other) {
        end();
        process_ = std::move(other.process_);
    }
    return *this;
}

bool ChildProcess::isRunning() const
{
    // A zero timeout only polls. WAIT_TIMEOUT means the process has not signalled yet, so it still
    // runs.
    return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

int ChildProcess::wait(DWORD timeoutMs) const
{
    // On a timeout the child is left running. The caller still owns it, and end() or the
    // destructor will stop it.
    if (!process_ || ::WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0)
        return NoExitCode;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return int(code);
}

void ChildProcess::end()
{
    // Terminated children exit with code 1. The wait of up to 30 seconds lets the process actually
    // go before the handle is dropped.
    if (isRunning()) {
        ::TerminateProcess(process_.get(), 1);
        ::WaitForSingleObject(process_.get(), 30000);
    }
    process_.reset();
}

QString quoted(const QString &argument)
{
    if (!argument.isEmpty() && !argument.contains(QLatin1Char(' ')) && !argument.contains(QLatin1Char('\t')))
        return argument;
    QString text = argument;
    int trailing = 0;
    while (trailing < text.size() && text.at(text.size() - 1 - trailing) == QLatin1Char('\\'))
        ++trailing;
    text += QString(trailing, QLatin1Char('\\'));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString commandLineOf(const QString &program, const QStringList &arguments)
{
    // The program path gets native separators before quoting, so C:/x y/p.exe becomes "C:\x
    // y\p.exe".
    QString line = quoted(QDir::toNativeSeparators(program));
    for (const QString &argument : arguments)
        line += QLatin1Char(' ') + quoted(argument);
    return line;
}

// The static initializer sets the variable once per test process. Because the environment pointer
// passed to CreateProcessW is null, every child inherits it. CreateProcessW may write into the
// command line buffer, so a mutable copy is passed.
ChildProcess startCommand(const QString &commandLine, const QString &currentDirectory)
{
    // Helper programs that wait (zindle_probe) stop waiting when this test program ends.
    static const bool named = ::SetEnvironmentVariableW(L"ZINDLE_TEST_PROGRAM_PID",
                                                        std::to_wstring(::GetCurrentProcessId()).c_str());
    (void)named;
    std::wstring line = commandLine.toStdWString();
    const std::wstring directory = QDir::toNativeSeparators(currentDirectory).toStdWString();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                          currentDirectory.isEmpty() ? nullptr : directory.c_str(), &startup, &info))
        return ChildProcess();
    // Only the process handle is kept; the thread handle is closed as soon as this returns.
    const UniqueHandle thread(info.hThread);
    return ChildProcess(UniqueHandle(info.hProcess));
}

ChildProcess startProgram(const QString &program, const QStringList &arguments,
                          const QString &currentDirectory)
{
    return startCommand(commandLineOf(program, arguments), currentDirectory);
}

int runCommand(const QString &commandLine, DWORD timeoutMs)
{
    return startCommand(commandLine).wait(timeoutMs);
}

int runProgram(const QString &program, const QStringList &arguments, const QString &currentDirectory,
               DWORD timeoutMs)
{
    return startProgram(program, arguments, currentDirectory).wait(timeoutMs);
}

// *processes is set to -1 first, so every early return leaves it marked as unknown.
int runCommandAndDescendants(const QString &commandLine, int *processes, DWORD timeoutMs)
{
    *processes = -1;
    const UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    std::wstring line = commandLine.toStdWString();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    // Suspended until it is in the job, so that everything it starts is in the job too.
    if (!job || !::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                  nullptr, &startup, &info))
        return NoExitCode;
    const UniqueHandle thread(info.hThread);
    const ChildProcess child{UniqueHandle(info.hProcess)};
    // If the assignment fails, the child is still suspended and so counts as running. The
    // ChildProcess owner terminates it on return.
    if (!::AssignProcessToJobObject(job.get(), child.get()))
        return NoExitCode;
    ::ResumeThread(thread.get());
    // Polls every 20 ms until the job has no active process. The tick difference is an unsigned
    // DWORD, so it stays right across a wrap of GetTickCount.
    const DWORD started = ::GetTickCount();
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    for (;;) {
        if (!::QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &accounting,
                                         sizeof accounting, nullptr)) {
            ::TerminateJobObject(job.get(), 1);
            return NoExitCode;
        }
        if (accounting.ActiveProcesses == 0)
            break;
        if (::GetTickCount() - started > timeoutMs) {
            ::TerminateJobObject(job.get(), 1);
            return NoExitCode;
        }
        ::Sleep(20);
    }
    *processes = int(accounting.TotalProcesses);
    // TotalProcesses counts every process that was ever in the job, ended ones included, so a
    // command that started two helpers gives 3. The command has ended by now, so a zero wait is
    // enough to read its exit code.
    return child.wait(0);
}

UniqueHandle makeEvent(const QString &name)
{
    // Manual-reset (TRUE) and not signalled (FALSE): once set, it stays set for every waiter until
    // it is reset. If an event of that name already exists, CreateEventW opens it instead of
    // making a new one.
    return UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, name.toStdWString().c_str()));
}

QString uniqueName(const QString &base)
{
    // The process id and tick count, as in "ready-4120-98765", keep names apart between test
    // processes that run at the same time.
    return base + QLatin1Char('-') + QString::number(::GetCurrentProcessId()) + QLatin1Char('-') +
           QString::number(::GetTickCount());
}

QString variable(const char *name)
{
    const std::wstring key = QString::fromLatin1(name).toStdWString();
    // The first call, with no buffer, returns the size needed including the terminator, or 0 when
    // the variable is not set.
    const DWORD needed = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (needed == 0)
        return QString();
    std::vector<wchar_t> buffer(needed);
    const DWORD length = ::GetEnvironmentVariableW(key.c_str(), buffer.data(), needed);
    // On success the second call returns the length without the terminator, which is less than
    // needed. A larger result means the value grew between the calls, and then an empty string is
    // returned.
    return QString::fromWCharArray(buffer.data(), int(length < needed ? length : 0));
}

void setVariable(const char *name, const QString &value)
{
    ::SetEnvironmentVariableW(QString::fromLatin1(name).toStdWString().c_str(), value.toStdWString().c_str());
}

void unsetVariable(const char *name)
{
    ::SetEnvironmentVariableW(QString::fromLatin1(name).toStdWString().c_str(), nullptr);
}

} // namespace support

} // namespace Zindle
