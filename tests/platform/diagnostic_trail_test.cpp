// The diagnostic trail's lines and file: one line per event with its fields whole, a cap that
// moves the full file aside, and several processes appending at once without mixing their lines.
// The trail's name comes from the user's environment, so what the writer refuses is tested too:
// any name but an absolute path on a local drive, a file that is not one plain file with one name,
// a file that is no trail, and every trail of an elevated process under User Account Control.
#include "platform/diagnostic_trail.h"
#include "platform/diagnostic_trail_p.h"
#include "platform/process.h"

#include "support/files.h"
#include "support/processes.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zindle;

namespace {

QByteArray endLine()
{
    return trailLine({QStringLiteral("step=end"), QStringLiteral("exit=0")});
}

// Makes a folder the current directory for one test and restores the one before.
class CurrentDirectory
{
public:
    explicit CurrentDirectory(const QString &folder) : before_(QDir::currentPath())
    {
        ::SetCurrentDirectoryW(QDir::toNativeSeparators(folder).toStdWString().c_str());
    }
    ~CurrentDirectory() { ::SetCurrentDirectoryW(QDir::toNativeSeparators(before_).toStdWString().c_str()); }
    CurrentDirectory(const CurrentDirectory &) = delete;
    CurrentDirectory &operator=(const CurrentDirectory &) = delete;

private:
    QString before_;
};

// Sets ZINDLE_LOG for the children a test starts and removes it again.
class TrailVariable
{
public:
    explicit TrailVariable(const QString &file)
    {
        support::setVariable("ZINDLE_LOG", QDir::toNativeSeparators(file));
    }
    ~TrailVariable() { support::unsetVariable("ZINDLE_LOG"); }
    TrailVariable(const TrailVariable &) = delete;
    TrailVariable &operator=(const TrailVariable &) = delete;
};

TEST(DiagnosticTrail, ALineKeepsItsFieldsApartAndEndsOnce)
{
    const QByteArray line =
        trailLine({QStringLiteral("step=download"), QStringLiteral("path=a\tb\r\nc 数据")});
    ASSERT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1);
    const QList<QByteArray> fields = line.chopped(1).split('\t');
    ASSERT_EQ(fields.size(), 4) << line.constData();
    EXPECT_TRUE(fields[0].contains('T') && fields[0].endsWith('Z')) << "UTC time: " << fields[0].constData();
    EXPECT_EQ(fields[1], "pid=" + QByteArray::number(qint64(::GetCurrentProcessId())));
    EXPECT_EQ(fields[2], QByteArray("step=download"));
    EXPECT_EQ(QString::fromUtf8(fields[3]), QStringLiteral("path=a b  c 数据"));

    // A line beyond the limit is cut at a character's start, never inside one.
    const QByteArray longLine = trailLine({QStringLiteral("path=") + QString(3000, QChar(0x6570))});
    EXPECT_LE(longLine.size(), MaxTrailLineBytes + 1);
    EXPECT_GT(longLine.size(), MaxTrailLineBytes - 3);
    EXPECT_EQ(QString::fromUtf8(longLine).toUtf8(), longLine) << "valid UTF-8 to its end";
}

TEST(DiagnosticTrail, ATrailIsKnownByTheStartOfItsFirstLine)
{
    EXPECT_TRUE(beginsLikeTrailLine(endLine()));
    EXPECT_TRUE(beginsLikeTrailLine(QByteArray("2026-12-18T00:42:00.123Z\tpid=")));
    const char *const others[] = {
        "",
        "2026-12-18T00:42:00.123Z\tpid", // cut short
        "2026-12-18T00:42:00.123Z pid=1\n",
        "2026-12-18 00:42:00.123Z\tpid=1\n",
        "2026-12-18T00:42:00Z\tpid=1\n",
        "2026-12-18T00:42:0x.123Z\tpid=1\n",
        "MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xff\x00\x00\xb8\x00\x00\x00\x00\x00\x00\x00\x40\x00"
        "\x00\x00\x00",
    };
    for (const char *other : others)
        EXPECT_FALSE(beginsLikeTrailLine(QByteArray(other, int(qstrlen(other))))) << other;
}

TEST(DiagnosticTrail, AFullFileIsMovedAsideBeforeTheNextLine)
{
    const QString file =
        support::freshFolder(QStringLiteral("trail cap")) + QStringLiteral("/日志 trail.log");
    QByteArray full;
    while (full.size() < TrailCapBytes)
        full += trailLine({QStringLiteral("step=probe"), QStringLiteral("n=%1").arg(full.size())});
    ASSERT_TRUE(support::writeFile(file, full));
    ASSERT_TRUE(support::writeFile(file + QStringLiteral(".1"), "an older trail\n"));

    const QByteArray line = endLine();
    ASSERT_TRUE(appendTrailLine(file, line));
    EXPECT_EQ(support::readFile(file), line);
    EXPECT_EQ(support::readFile(file + QStringLiteral(".1")), full) << "the full file replaced the older one";

    // Below the cap, lines are appended.
    ASSERT_TRUE(appendTrailLine(file, line));
    EXPECT_EQ(support::readFile(file), line + line);
}

// A file that does not begin like a trail is somebody else's: it is neither moved aside nor
// written, however full; an empty file is a trail's start.
TEST(DiagnosticTrail, AFileThatIsNoTrailIsLeftAsItIs)
{
    const QString folder = support::freshFolder(QStringLiteral("trail foreign"));
    const struct
    {
        const char *what;
        QByteArray content;
    } files[] = {
        {"a full file of something else", QByteArray(int(TrailCapBytes), 'x')},
        {"a short document", "a document of the user\r\n"},
        {"another program's log", "2026-12-18 00:42:00.123 started\n"},
    };
    for (const auto &f : files) {
        const QString file = folder + QStringLiteral("/victim.dat");
        ASSERT_TRUE(support::writeFile(file, f.content));
        EXPECT_FALSE(appendTrailLine(file, endLine())) << f.what;
        EXPECT_EQ(support::readFile(file), f.content) << f.what;
        EXPECT_EQ(support::treeOf(folder), QStringList{QStringLiteral("victim.dat")})
            << f.what << ": nothing moved aside";
    }

    const QString empty = folder + QStringLiteral("/empty.log");
    ASSERT_TRUE(support::writeFile(empty, QByteArray()));
    const QByteArray line = endLine();
    ASSERT_TRUE(appendTrailLine(empty, line));
    EXPECT_EQ(support::readFile(empty), line);
}

// Only an absolute path on a drive letter names a trail. Relative names are taken against the
// current directory, here the test's fresh folder, so a refused name that was written after all
// shows up in that folder.
TEST(DiagnosticTrail, ANameThatIsNoAbsolutePathOnALocalDriveIsRefused)
{
    const QString folder = support::freshFolder(QStringLiteral("trail names"));
    const QString native = QDir::toNativeSeparators(folder);
    ASSERT_EQ(native.at(1), QLatin1Char(':'));
    const CurrentDirectory here(folder);
    const struct
    {
        const char *what;
        QString name;
    } names[] = {
        {"relative", QStringLiteral("trail.log")},
        {"relative, climbing", QStringLiteral("sub\\..\\trail.log")},
        {"relative to the drive's current folder", native.left(2) + QStringLiteral("trail.log")},
        {"rooted, without a drive", native.mid(2) + QStringLiteral("\\trail.log")},
        {"literal device form", QStringLiteral("\\\\?\\") + native + QStringLiteral("\\trail.log")},
        {"device form", QStringLiteral("\\\\.\\") + native + QStringLiteral("\\trail.log")},
        {"device form, slashes", QStringLiteral("//./") + folder + QStringLiteral("/trail.log")},
        {"UNC", QStringLiteral("\\\\localhost\\") + native.left(1) + QStringLiteral("$") + native.mid(2) +
                    QStringLiteral("\\trail.log")},
        {"alternate stream", folder + QStringLiteral("/trail.log:stream")},
        {"empty", QString()},
    };
    for (const auto &n : names)
        EXPECT_FALSE(appendTrailLine(n.name, endLine())) << n.what << ": " << n.name.toStdString();
    EXPECT_EQ(support::treeOf(folder), QStringList()) << "nothing created";

    // A pipe: a server waits for a client that would send the line.
    const QString pipe =
        QStringLiteral("\\\\.\\pipe\\") + support::uniqueName(QStringLiteral("zindle trail"));
    const UniqueHandle server(::CreateNamedPipeW(pipe.toStdWString().c_str(), PIPE_ACCESS_INBOUND,
                                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, 1, 0,
                                                 65536, 0, nullptr));
    ASSERT_TRUE(server);
    EXPECT_FALSE(appendTrailLine(pipe, endLine()));
    EXPECT_FALSE(::ConnectNamedPipe(server.get(), nullptr));
    EXPECT_EQ(::GetLastError(), DWORD(ERROR_PIPE_LISTENING)) << "no client came";
}

// A hard link to another file, and a device behind a drive path, get no line.
TEST(DiagnosticTrail, AFileWithTwoNamesOrADeviceIsRefused)
{
    const QString folder = support::freshFolder(QStringLiteral("trail links"));
    const QString victim = folder + QStringLiteral("/victim.log");
    const QString link = folder + QStringLiteral("/trail.log");
    // The victim looks like a trail, so only its second name can be why it is refused.
    const QByteArray content = endLine();
    ASSERT_TRUE(support::writeFile(victim, content));
    ASSERT_TRUE(::CreateHardLinkW(QDir::toNativeSeparators(link).toStdWString().c_str(),
                                  QDir::toNativeSeparators(victim).toStdWString().c_str(), nullptr));
    EXPECT_FALSE(appendTrailLine(link, endLine()));
    EXPECT_EQ(support::readFile(victim), content);

    // Stand-in: under Wine the host's /dev/null, a character device, takes the place of a device
    // that a drive path leads to on Windows (no such path can be made there by a test).
    const QString device = QStringLiteral("Z:/dev/null");
    ASSERT_FALSE(support::hostPathOf(device).isEmpty()) << "runs under Wine";
    EXPECT_FALSE(appendTrailLine(device, endLine()));
}

// Stand-ins: what Windows says of a file link or junction (a reparse point), of a network drive
// and of devices cannot be produced under Wine, which shows a host link to a file as the file
// itself and has no network drive; the decisions are fed those answers directly.
TEST(DiagnosticTrail, TheHandleMustShowOnePlainFileOnALocalDrive)
{
    EXPECT_TRUE(trailDriveAcceptable(DRIVE_FIXED));
    EXPECT_TRUE(trailDriveAcceptable(DRIVE_REMOVABLE));
    EXPECT_TRUE(trailDriveAcceptable(DRIVE_RAMDISK));
    EXPECT_FALSE(trailDriveAcceptable(DRIVE_REMOTE));
    EXPECT_FALSE(trailDriveAcceptable(DRIVE_CDROM));
    EXPECT_FALSE(trailDriveAcceptable(DRIVE_UNKNOWN));
    EXPECT_FALSE(trailDriveAcceptable(DRIVE_NO_ROOT_DIR));

    const struct
    {
        const char *what;
        TrailFileFacts facts;
        bool acceptable;
    } cases[] = {
        {"a plain file", {FILE_TYPE_DISK, FILE_ATTRIBUTE_ARCHIVE, 1}, true},
        {"a plain file, read-only and hidden",
         {FILE_TYPE_DISK, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 1},
         true},
        {"a link or junction",
         {FILE_TYPE_DISK, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, 1},
         false},
        {"a folder", {FILE_TYPE_DISK, FILE_ATTRIBUTE_DIRECTORY, 1}, false},
        {"two names", {FILE_TYPE_DISK, FILE_ATTRIBUTE_ARCHIVE, 2}, false},
        {"no name left", {FILE_TYPE_DISK, FILE_ATTRIBUTE_ARCHIVE, 0}, false},
        {"a console or other device", {FILE_TYPE_CHAR, 0, 1}, false},
        {"a pipe", {FILE_TYPE_PIPE, 0, 1}, false},
        {"of unknown type", {FILE_TYPE_UNKNOWN, FILE_ATTRIBUTE_ARCHIVE, 1}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(trailFileAcceptable(c.facts), c.acceptable) << c.what;
}

// Sets Windows' User Account Control switch (HKLM, "EnableLUA") for one test and puts the value
// before back (or removes it when there was none).
class UserAccountControl
{
public:
    explicit UserAccountControl(DWORD value)
    {
        DWORD size = sizeof before_;
        had_ = ::RegGetValueW(HKEY_LOCAL_MACHINE, Key, L"EnableLUA", RRF_RT_REG_DWORD, nullptr, &before_,
                              &size) == ERROR_SUCCESS;
        set_ = ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, Key, L"EnableLUA", REG_DWORD, &value, sizeof value) ==
               ERROR_SUCCESS;
    }
    ~UserAccountControl()
    {
        if (had_)
            ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, Key, L"EnableLUA", REG_DWORD, &before_, sizeof before_);
        else
            ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, Key, L"EnableLUA");
    }
    UserAccountControl(const UserAccountControl &) = delete;
    UserAccountControl &operator=(const UserAccountControl &) = delete;
    explicit operator bool() const { return set_; }

private:
    static constexpr const wchar_t *Key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
    DWORD before_ = 0;
    bool had_ = false;
    bool set_ = false;
};

// Starts the program with this process's linked token: under Wine, where every process holds a
// full administrator token, that is the limited token a user's programs hold under User Account
// Control. An empty owner when it could not be started.
support::ChildProcess startLimited(const QString &program, const QStringList &arguments)
{
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &raw))
        return support::ChildProcess();
    const UniqueHandle own(raw);
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    if (!::GetTokenInformation(own.get(), TokenLinkedToken, &linked, sizeof linked, &size))
        return support::ChildProcess();
    const UniqueHandle limited(linked.LinkedToken);
    HANDLE primary = nullptr;
    if (!::DuplicateTokenEx(limited.get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary,
                            &primary))
        return support::ChildProcess();
    const UniqueHandle token(primary);
    std::wstring commandLine = support::commandLineOf(program, arguments).toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessAsUserW(token.get(), nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &started))
        return support::ChildProcess();
    ::CloseHandle(started.hThread);
    return support::ChildProcess(UniqueHandle(started.hProcess));
}

// The steps of the trail's lines by the process that wrote them ("pid=..." -> "step=start ...").
QHash<QByteArray, QByteArray> stepsByProcess(const QString &file)
{
    QHash<QByteArray, QByteArray> steps;
    for (const QByteArray &line : support::readFile(file).split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() > 2)
            steps[fields[1]] += fields[2] + ' ';
    }
    return steps;
}

// The probe's report: "elevated=0|1" as its token says, and its "pid=".
struct ProbeReport
{
    QByteArray elevated;
    QByteArray pid;
};
ProbeReport probeReport(const QString &path)
{
    const QList<QByteArray> lines = support::readFile(path).split('\n');
    return lines.size() == 2 ? ProbeReport{lines[0], "pid=" + lines[1]} : ProbeReport{};
}

// An elevated process writes no trail while User Account Control is on: its ZINDLE_LOG comes from
// the user's environment, which the user's limited programs can set. Wine gives every process a
// full administrator token and turns User Account Control off ("EnableLUA" 0): no program of the
// user stands below another there, and the trail is kept. Stand-in: the test turns the switch on,
// as on Windows, and starts the probe elevated ("runas", which under Wine hands it the starter's
// environment, as Windows does without a prompt) and with the limited linked token, as a user's
// programs run; the probe asks its token itself, so the test knows which one it had.
TEST(DiagnosticTrail, AnElevatedProcessKeepsNoTrailUnderUserAccountControl)
{
    const QString folder = support::freshFolder(QStringLiteral("trail elevated"));
    const QString file = folder + QStringLiteral("/trail.log");
    const QString probe = support::builtFile(QStringLiteral("zindle_probe.exe"));
    const TrailVariable variable(file);
    // Decided now, while Wine's own switch is in force: this process appends in the tests after.
    ASSERT_TRUE(trailAllowedInThisProcess()) << "Wine: User Account Control off";

    const QString offReport = folder + QStringLiteral("/uac off.txt");
    ASSERT_EQ(runElevatedAndWait(probe, {QStringLiteral("tracerun"), offReport}), 0);
    const ProbeReport off = probeReport(offReport);
    ASSERT_EQ(off.elevated, QByteArray("elevated=1"));
    EXPECT_EQ(stepsByProcess(file).value(off.pid), QByteArray("step=start step=end ")) << "without UAC, kept";

    const QString elevatedReport = folder + QStringLiteral("/elevated.txt");
    const QString limitedReport = folder + QStringLiteral("/limited.txt");
    int directAppend = support::NoExitCode;
    {
        const UserAccountControl on(1);
        ASSERT_TRUE(on);
        ASSERT_EQ(runElevatedAndWait(probe, {QStringLiteral("tracerun"), elevatedReport}), 0);
        // Asked to append to a name directly, the elevated probe refuses too (it ends with 1).
        directAppend = runElevatedAndWait(probe, {QStringLiteral("trail"), file, QStringLiteral("3")});
        const support::ChildProcess limited =
            startLimited(probe, {QStringLiteral("tracerun"), limitedReport});
        ASSERT_TRUE(limited);
        ASSERT_EQ(limited.wait(), 0);
    }
    const ProbeReport elevated = probeReport(elevatedReport);
    const ProbeReport limited = probeReport(limitedReport);
    ASSERT_EQ(elevated.elevated, QByteArray("elevated=1"));
    ASSERT_EQ(limited.elevated, QByteArray("elevated=0"));

    const QHash<QByteArray, QByteArray> steps = stepsByProcess(file);
    EXPECT_EQ(steps.value(elevated.pid), QByteArray()) << "the elevated probe wrote no line";
    EXPECT_EQ(directAppend, 1);
    EXPECT_EQ(steps.value(limited.pid), QByteArray("step=start step=end "))
        << "the limited probe keeps its trail";
    EXPECT_EQ(steps.size(), 2) << "no other process wrote";
}

TEST(DiagnosticTrail, SeveralProcessesAppendWholeLines)
{
    const QString file =
        support::freshFolder(QStringLiteral("trail processes")) + QStringLiteral("/trail.log");
    const int processes = 4;
    const int lines = 150; // 4 x 150 lines of about a kilobyte stay below the cap
    std::vector<support::ChildProcess> children;
    for (int i = 0; i < processes; ++i) {
        children.push_back(support::startProgram(support::builtFile(QStringLiteral("zindle_probe.exe")),
                                                 {QStringLiteral("trail"), file, QString::number(lines)}));
        ASSERT_TRUE(children.back()) << "probe " << i << " did not start";
    }
    for (const support::ChildProcess &child : children)
        EXPECT_EQ(child.wait(), 0);

    const QByteArray data = support::readFile(file);
    ASSERT_TRUE(data.endsWith('\n'));
    QHash<QByteArray, int> next; // per process: the number its next line must carry
    int count = 0;
    for (const QByteArray &line : data.chopped(1).split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        ASSERT_EQ(fields.size(), 5) << "a mixed or broken line: " << line.left(200).constData();
        EXPECT_EQ(fields[2], QByteArray("step=probe"));
        EXPECT_EQ(fields[3], "n=" + QByteArray::number(next[fields[1]]++)) << fields[1].constData();
        EXPECT_EQ(QString::fromUtf8(fields[4]), QStringLiteral("fill=") + QString(300, QChar(0x6570)));
        ++count;
    }
    EXPECT_EQ(count, processes * lines);
    EXPECT_EQ(next.size(), processes);
}

} // namespace
