// The diagnostic trail's lines and file: one line per event with its fields whole, a cap that
// moves the full file aside, and several processes appending at once without mixing their lines.
// The trail's name comes from the user's environment, so what the writer refuses is tested too:
// any name but an absolute path on a local drive, a file that is not one plain file with one name,
// a file that is no trail, and every trail of an elevated process.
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
    ASSERT_TRUE(support::writeFile(victim, endLine()));
    ASSERT_TRUE(::CreateHardLinkW(QDir::toNativeSeparators(link).toStdWString().c_str(),
                                  QDir::toNativeSeparators(victim).toStdWString().c_str(), nullptr));
    EXPECT_FALSE(appendTrailLine(link, endLine()));
    EXPECT_EQ(support::readFile(victim), endLine());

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

// An elevated process writes no trail: its ZINDLE_LOG comes from the user's environment, which any
// program of the user can set. Under Wine, "runas" starts the probe with a full administrator
// token, as Windows does after the consent prompt, and Wine hands it the starter's environment;
// the probe asks its token itself, so the test knows the process really was elevated.
TEST(DiagnosticTrail, AnElevatedProcessKeepsNoTrail)
{
    const QString folder = support::freshFolder(QStringLiteral("trail elevated"));
    const QString file = folder + QStringLiteral("/trail.log");
    const QString probe = support::builtFile(QStringLiteral("zindle_probe.exe"));
    const TrailVariable variable(file);

    const QString plainReport = folder + QStringLiteral("/plain.txt");
    ASSERT_EQ(support::runProgram(probe, {QStringLiteral("tracerun"), plainReport}), 0);
    const QString elevatedReport = folder + QStringLiteral("/elevated.txt");
    ASSERT_EQ(runElevatedAndWait(probe, {QStringLiteral("tracerun"), elevatedReport}), 0);
    const QList<QByteArray> plain = support::readFile(plainReport).split('\n');
    const QList<QByteArray> elevated = support::readFile(elevatedReport).split('\n');
    ASSERT_EQ(plain.size(), 2);
    ASSERT_EQ(elevated.size(), 2);
    ASSERT_EQ(plain[0], QByteArray("elevated=0"));
    ASSERT_EQ(elevated[0], QByteArray("elevated=1")) << "the elevated start gave a full token";

    QHash<QByteArray, QByteArray> steps; // pid= -> the steps of its lines
    for (const QByteArray &line : support::readFile(file).split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() > 2)
            steps[fields[1]] += fields[2] + ' ';
    }
    EXPECT_EQ(steps.value("pid=" + plain[1]), QByteArray("step=start step=end "));
    EXPECT_EQ(steps.value("pid=" + elevated[1]), QByteArray()) << "the elevated probe wrote no line";
    EXPECT_EQ(steps.size(), 1);

    // Asked to append to a name directly, an elevated process refuses too (the probe ends with 1).
    const QByteArray before = support::readFile(file);
    EXPECT_EQ(runElevatedAndWait(probe, {QStringLiteral("trail"), file, QStringLiteral("3")}), 1);
    EXPECT_EQ(support::readFile(file), before);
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
