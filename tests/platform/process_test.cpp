// Process starts that outlive their caller: the self-deleting temporary copy (kept exactly as long
// as the starter or the copy runs) and the elevated start that waits for its exit code.
#include "platform/process.h"

#include "support/files.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Zindle;

using namespace support;

namespace {

// Runs a test with TMP and TEMP pointing into a folder with a blank and Chinese characters, so
// the copy and everything it does lies under such a path.
class TempCopy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = freshFolder(QStringLiteral("tempcopy"));
        temp = root + QStringLiteral("/临时 文件");
        QDir().mkpath(temp);
        starter = root + QStringLiteral("/探针 程序.exe");
        ASSERT_TRUE(QFile::copy(builtFile(QStringLiteral("zindle_probe.exe")), starter));
        savedTmp = qEnvironmentVariable("TMP");
        savedTemp = qEnvironmentVariable("TEMP");
        ::SetEnvironmentVariableW(L"TMP", QDir::toNativeSeparators(temp).toStdWString().c_str());
        ::SetEnvironmentVariableW(L"TEMP", QDir::toNativeSeparators(temp).toStdWString().c_str());
    }
    void TearDown() override
    {
        // A failed case must not leave its processes waiting for events nobody sets: both are
        // told to end (also a copy this test never got hold of), and those still held are ended.
        for (const QString &name : {current.starterEvent, current.copyEvent}) {
            const UniqueHandle event(
                name.isEmpty() ? nullptr
                               : ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.toStdWString().c_str()));
            if (event)
                ::SetEvent(event.get());
        }
        current.starter.end();
        current.copy.end();
        ::SetEnvironmentVariableW(L"TMP", savedTmp.toStdWString().c_str());
        ::SetEnvironmentVariableW(L"TEMP", savedTemp.toStdWString().c_str());
    }

    struct Run
    {
        ChildProcess starter;
        ChildProcess copy;
        QString copyPath;
        QString starterEvent;
        QString copyEvent;
    };

    // Starts the starter, which starts its temporary copy; both then wait for their events.
    void startBoth(Run &run)
    {
        run.starterEvent = uniqueName(QStringLiteral("starter"));
        run.copyEvent = uniqueName(QStringLiteral("copy"));
        const QString starterReport = root + QStringLiteral("/starter.txt");
        const QString copyReport = root + QStringLiteral("/copy report.txt");
        QFile::remove(starterReport);
        QFile::remove(copyReport);
        run.starter =
            startProgram(starter, {QStringLiteral("tempcopy"), QDir::toNativeSeparators(starterReport),
                                   run.starterEvent, QDir::toNativeSeparators(copyReport), run.copyEvent});
        ASSERT_TRUE(run.starter);
        ASSERT_TRUE(waitForFile(starterReport));
        ASSERT_EQ(readFile(starterReport), QByteArray("started"));
        ASSERT_TRUE(waitForFile(copyReport));
        const QStringList lines = QString::fromUtf8(readFile(copyReport)).split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
        run.copy = ChildProcess(UniqueHandle(::OpenProcess(
            SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, lines.at(0).toULong())));
        ASSERT_TRUE(run.copy);
        run.copyPath = lines.at(1);
    }

    static void signal(const QString &name)
    {
        UniqueHandle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, name.toStdWString().c_str()));
        ASSERT_TRUE(event);
        ::SetEvent(event.get());
    }

    Run current;
    QString root;
    QString temp;
    QString starter;
    QString savedTmp;
    QString savedTemp;
};

TEST_F(TempCopy, CopyLivesInTheTempFolderWhileTheCopyRunsAndGoesAfterBoth)
{
    Run &run = current;
    ASSERT_NO_FATAL_FAILURE(startBoth(run));
    const QFileInfo copy(run.copyPath);
    EXPECT_EQ(copy.absolutePath().toLower(), temp.toLower());
    EXPECT_TRUE(copy.fileName().startsWith(QStringLiteral("探针"), Qt::CaseInsensitive))
        << copy.fileName().toStdString();
    EXPECT_EQ(readFileSharingDelete(run.copyPath), readFile(starter));

    signal(run.starterEvent);
    EXPECT_EQ(run.starter.wait(), 0);
    EXPECT_TRUE(QFileInfo::exists(run.copyPath)) << "the copy still runs";

    signal(run.copyEvent);
    EXPECT_EQ(run.copy.wait(), 0);
    EXPECT_TRUE(waitForAbsence(run.copyPath)) << "both ended";
}

TEST_F(TempCopy, CopyStaysWhileTheStarterRunsAfterTheCopyEnded)
{
    Run &run = current;
    ASSERT_NO_FATAL_FAILURE(startBoth(run));
    signal(run.copyEvent);
    EXPECT_EQ(run.copy.wait(), 0);
    ::Sleep(500);
    EXPECT_TRUE(QFileInfo::exists(run.copyPath)) << "the starter still holds it";

    signal(run.starterEvent);
    EXPECT_EQ(run.starter.wait(), 0);
    EXPECT_TRUE(waitForAbsence(run.copyPath)) << "both ended";
    EXPECT_TRUE(QDir(temp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST(RunElevatedAndWait, GivesTheExitCodeOrMinusOne)
{
    const QString root = freshFolder(QStringLiteral("elevated"));
    const QString program = root + QStringLiteral("/探针 程序.exe");
    ASSERT_TRUE(QFile::copy(builtFile(QStringLiteral("zindle_probe.exe")), program));
    EXPECT_EQ(runElevatedAndWait(program, {QStringLiteral("exit"), QStringLiteral("7")}), 7);
    const QString marker = root + QStringLiteral("/标记 文件.txt");
    EXPECT_EQ(
        runElevatedAndWait(program, {QStringLiteral("touch"), marker, QString(), QStringLiteral("a\"b")}), 0);
    EXPECT_EQ(QString::fromUtf8(readFile(marker)), QStringLiteral("\na\"b"));
    EXPECT_EQ(runElevatedAndWait(root + QStringLiteral("/missing.exe"), {}), -1);
}

} // namespace
