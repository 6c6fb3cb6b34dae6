// A helper program that tests start to play the other side: it reports where it runs from,
// holds files, waits for named events, takes the instance guard, starts a temporary copy of
// itself, or writes to the diagnostic trail and says whether its token is elevated. Reports are written to a
// temporary name and renamed, so a reader never sees half a file. A wait also ends when the test program that
// started the first probe ends (its process id comes in ZINDLE_TEST_PROGRAM_PID, which probes pass on to the
// copies they start): a probe a failed test left behind never outlives the test program and keeps ctest
// waiting on its output.
#include "platform/diagnostic_trail.h"
#include "platform/guards.h"
#include "platform/process.h"

#include <windows.h>

#include <QDir>
#include <QFile>
#include <QStringList>

using namespace Zindle;

namespace {

const DWORD LongestWaitMs = 300000;

void report(const QString &path, const QString &text)
{
    const QString partial = path + QStringLiteral(".part");
    {
        QFile file(partial);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        file.write(text.toUtf8());
    }
    ::MoveFileExW(QDir::toNativeSeparators(partial).toStdWString().c_str(),
                  QDir::toNativeSeparators(path).toStdWString().c_str(), MOVEFILE_REPLACE_EXISTING);
}

QString selfPath()
{
    wchar_t buffer[32768];
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, 32768);
    return QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(length)));
}

// Asked of the token here rather than of the code under test, so a test can tell an elevated
// probe from one that only claims to be.
bool tokenIsElevated()
{
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return false;
    const UniqueHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return ::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

QString selfReport()
{
    return QString::number(::GetCurrentProcessId()) + QLatin1Char('\n') + selfPath();
}

void waitForEvent(const QString &name)
{
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, name.toStdWString().c_str()));
    if (!event)
        return;
    const DWORD testProgram = qEnvironmentVariable("ZINDLE_TEST_PROGRAM_PID").toULong();
    const UniqueHandle anchor(testProgram ? ::OpenProcess(SYNCHRONIZE, FALSE, testProgram) : nullptr);
    const HANDLE handles[] = {event.get(), anchor.get()};
    ::WaitForMultipleObjects(anchor ? 2 : 1, handles, FALSE, LongestWaitMs);
}

} // namespace

int main()
{
    const QStringList args = processArguments();
    const QString mode = args.value(1);
    if (args.size() < 2) {
        report(selfPath() + QStringLiteral(".started"), selfReport());
        return 0;
    }
    if (mode == QLatin1String("exit"))
        return args.value(2).toInt();
    // trail FILE COUNT: appends COUNT numbered lines of this process to the diagnostic trail FILE.
    if (mode == QLatin1String("trail") && args.size() >= 4) {
        const int count = args.at(3).toInt();
        for (int i = 0; i < count; ++i) {
            const QString filler(300, QChar(0x6570)); // a character of three bytes in UTF-8
            if (!appendTrailLine(args.at(2),
                                 trailLine({QStringLiteral("step=probe"), QStringLiteral("n=%1").arg(i),
                                            QStringLiteral("fill=") + filler})))
                return 1;
        }
        return 0;
    }
    // tracerun REPORT: reports "elevated=0|1" and its process id, then writes the start and end
    // lines of a run to the trail its environment names, as Zindle.exe does.
    if (mode == QLatin1String("tracerun") && args.size() >= 3) {
        report(args.at(2),
               QStringLiteral("elevated=%1\n%2").arg(int(tokenIsElevated())).arg(::GetCurrentProcessId()));
        traceRunStart(QStringLiteral("tracerun"), QString());
        traceRunEnd(0);
        return 0;
    }
    if (mode == QLatin1String("touch")) {
        report(args.value(2), args.mid(3).join(QLatin1Char('\n')));
        return 0;
    }
    if (mode == QLatin1String("wait") && args.size() >= 4) {
        report(args.at(2), selfReport());
        waitForEvent(args.at(3));
        return 0;
    }
    if (mode == QLatin1String("hold") && args.size() >= 5) {
        UniqueHandle file(::CreateFileW(QDir::toNativeSeparators(args.at(2)).toStdWString().c_str(),
                                        GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr));
        if (!file)
            return 3;
        report(args.at(4), selfReport());
        ::Sleep(DWORD(args.at(3).toInt()));
        return 0;
    }
    if (mode == QLatin1String("tempcopy") && args.size() >= 6) {
        const bool started = runFromTempCopy({QStringLiteral("wait"), args.at(4), args.at(5)});
        report(args.at(2), started ? QStringLiteral("started") : QStringLiteral("failed"));
        waitForEvent(args.at(3));
        return started ? 0 : 1;
    }
    if (mode == QLatin1String("guard") && args.size() >= 7) {
        OwnedMutex guard = acquireInstanceGuard(args.at(2));
        report(args.at(3), guard ? QStringLiteral("1") : QStringLiteral("0"));
        waitForEvent(args.at(4));
        guard.reset();
        report(args.at(5), QStringLiteral("released"));
        waitForEvent(args.at(6));
        return 0;
    }
    return 100;
}
