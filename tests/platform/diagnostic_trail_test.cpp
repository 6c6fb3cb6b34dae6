// The diagnostic trail's lines and file: one line per event with its fields whole, a cap that
// moves the full file aside, and several processes appending at once without mixing their lines.
#include "platform/diagnostic_trail.h"

#include "support/files.h"
#include "support/processes.h"

#include <QFile>
#include <QHash>

#include <gtest/gtest.h>

#include <vector>

using namespace Zindle;

namespace {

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

TEST(DiagnosticTrail, AFullFileIsMovedAsideBeforeTheNextLine)
{
    const QString file =
        support::freshFolder(QStringLiteral("trail cap")) + QStringLiteral("/日志 trail.log");
    const QByteArray full(int(TrailCapBytes), 'x');
    ASSERT_TRUE(support::writeFile(file, full));
    ASSERT_TRUE(support::writeFile(file + QStringLiteral(".1"), "an older trail\n"));

    const QByteArray line = trailLine({QStringLiteral("step=end"), QStringLiteral("exit=0")});
    ASSERT_TRUE(appendTrailLine(file, line));
    EXPECT_EQ(support::readFile(file), line);
    EXPECT_EQ(support::readFile(file + QStringLiteral(".1")), full) << "the full file replaced the older one";

    // Below the cap, lines are appended.
    ASSERT_TRUE(appendTrailLine(file, line));
    EXPECT_EQ(support::readFile(file), line + line);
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
