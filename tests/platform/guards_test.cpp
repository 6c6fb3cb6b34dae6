// The instance guard across processes and the count of processes running from one file.
#include "platform/guards.h"

#include "support/files.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QRegExp>

#include <vector>

using namespace Zindle;

using namespace support;

namespace {

// The exact name for "abc" pins how a name is made, so any change to it fails here; the pattern
// then checks the form for another input, and the last check shows that a trailing blank gives a
// different name, so names are not trimmed before use.
TEST(InstanceGuardName, IsTheDigestAsAUuidInTheGlobalNamespace)
{
    EXPECT_EQ(instanceGuardName(QStringLiteral("abc")),
              QStringLiteral("Global\\{98500190-d23c-b04f-d696-3f7d28e17f72}"));
    const QString name = instanceGuardName(QStringLiteral("zindle_install"));
    // The pattern is escaped twice, once for C++ and once for the regular expression, so it
    // matches one backslash after Global and literal braces around lowercase hex groups of 8, 4,
    // 4, 4 and 12 digits.
    EXPECT_TRUE(QRegExp(QStringLiteral(
                            "Global\\\\\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}"))
                    .exactMatch(name))
        << name.toStdString();
    EXPECT_NE(instanceGuardName(QStringLiteral("安装")), instanceGuardName(QStringLiteral("安装 ")));
}

// A probe that takes the guard and holds it until told to let go, then until told to end.
struct GuardHolder
{
    // The probe started in the constructor; the destructor waits up to 30 seconds for it to end.
    ChildProcess process;
    // The file the probe writes once it has tried the guard; the tag keeps several holders sharing
    // one root apart.
    QString acquired;
    QString released;
    // Event names built from the tag and made unique per test process, so parallel runs don't
    // signal each other's probes.
    QString releaseEvent;
    QString exitEvent;
    UniqueHandle release;
    UniqueHandle exit;

    // Members are set in declaration order, so both events exist before the body starts the probe
    // and the probe can open them by name.
    GuardHolder(const QString &root, const QString &guard, const QString &tag)
        : acquired(root + QStringLiteral("/acquired ") + tag),
          released(root + QStringLiteral("/released ") + tag),
          releaseEvent(uniqueName(QStringLiteral("release") + tag)),
          exitEvent(uniqueName(QStringLiteral("exit") + tag)), release(makeEvent(releaseEvent)),
          exit(makeEvent(exitEvent))
    {
        process = startProgram(builtFile(QStringLiteral("zindle_probe.exe")),
                               {QStringLiteral("guard"), guard, QDir::toNativeSeparators(acquired),
                                releaseEvent, QDir::toNativeSeparators(released), exitEvent});
    }
    // Both events are set so that a probe still waiting ends even when an assertion left the test
    // early.
    ~GuardHolder()
    {
        ::SetEvent(release.get());
        ::SetEvent(exit.get());
        process.wait(30000);
    }
    // "1" when the probe took the guard and "0" when it was held elsewhere, as the tests read it;
    // "timeout" when no report appeared.
    QByteArray result() { return waitForFile(acquired) ? readFile(acquired) : QByteArray("timeout"); }
    // Returns only after the probe reports the release, so the caller may try the guard at once;
    // the probe itself keeps running until the exit event.
    void letGo()
    {
        ::SetEvent(release.get());
        waitForFile(released);
    }
};

TEST(InstanceGuard, OnlyOneProcessHoldsItAndTheNextTakesItAtOnce)
{
    const QString root = freshFolder(QStringLiteral("guard"));
    const QString guard = uniqueName(QStringLiteral("安装 guard"));

    GuardHolder first(root, guard, QStringLiteral("1"));
    ASSERT_EQ(first.result(), QByteArray("1"));
    // The returned guard is a temporary and is dropped at once, so a wrong success here would not
    // affect the later steps.
    EXPECT_FALSE(acquireInstanceGuard(guard)) << "held by another process";

    // Keep the mutex object alive while the holder lets go: it must be free at once, not owned by
    // a thread that merely closed its handle.
    UniqueHandle observer(::OpenMutexW(SYNCHRONIZE, FALSE, instanceGuardName(guard).toStdWString().c_str()));
    ASSERT_TRUE(observer);
    first.letGo();
    // The holder must still run, so the next acquisition proves the explicit release freed the
    // guard and not the end of the process.
    ASSERT_TRUE(first.process.isRunning());
    OwnedMutex mine = acquireInstanceGuard(guard);
    EXPECT_TRUE(mine) << "released while the holder still runs";

    GuardHolder second(root, guard, QStringLiteral("2"));
    // The second probe must fail because this test now holds the guard in `mine`.
    EXPECT_EQ(second.result(), QByteArray("0")) << "held by this test";

    mine.reset();
    GuardHolder third(root, guard, QStringLiteral("3"));
    EXPECT_EQ(third.result(), QByteArray("1")) << "free again after release";
}

TEST(InstanceGuard, IsFreeAgainWhenTheHoldingProcessEnds)
{
    const QString root = freshFolder(QStringLiteral("guard-end"));
    const QString guard = uniqueName(QStringLiteral("guard-end"));
    {
        GuardHolder holder(root, guard, QStringLiteral("a"));
        ASSERT_EQ(holder.result(), QByteArray("1"));
        // Checked while the holder is in scope; leaving the block sets both events and waits for
        // the probe to end.
        EXPECT_FALSE(acquireInstanceGuard(guard));
    }
    EXPECT_TRUE(acquireInstanceGuard(guard));
}

// Probes started with "wait" from given paths, each until the shared event is set.
class RunningProbes : public ::testing::Test
{
protected:
    // Two folders with blanks and Chinese names each hold a copy of the probe under the same file
    // name, so counts must tell copies apart by folder.
    void SetUp() override
    {
        root = freshFolder(QStringLiteral("count"));
        eventName = uniqueName(QStringLiteral("count"));
        event = makeEvent(eventName);
        QDir().mkpath(root + QStringLiteral("/甲 目录"));
        QDir().mkpath(root + QStringLiteral("/乙 目录"));
        first = root + QStringLiteral("/甲 目录/Zindle Probe.exe");
        other = root + QStringLiteral("/乙 目录/Zindle Probe.exe");
        ASSERT_TRUE(QFile::copy(builtFile(QStringLiteral("zindle_probe.exe")), first));
        ASSERT_TRUE(QFile::copy(builtFile(QStringLiteral("zindle_probe.exe")), other));
    }
    // The one shared event ends every probe started by `start`.
    void TearDown() override
    {
        ::SetEvent(event.get());
        for (const ChildProcess &p : processes)
            p.wait(30000);
    }
    void start(const QString &program)
    {
        // The report name carries the number of probes started so far, so each probe writes its
        // own file.
        const QString report = root + QStringLiteral("/report ") + QString::number(processes.size());
        processes.push_back(
            startProgram(program, {QStringLiteral("wait"), QDir::toNativeSeparators(report), eventName}));
        ASSERT_TRUE(processes.back());
        // Waiting for the report makes sure the probe runs before any count is taken.
        ASSERT_TRUE(waitForFile(report));
    }

    QString root;
    QString eventName;
    UniqueHandle event;
    QString first;
    QString other;
    std::vector<ChildProcess> processes;
};

// Counts step by step: 0, then 2 after two starts of `first`; the copy in the other folder leaves
// `first` at 2 and counts 1 for itself; a start by the uppercased path makes 3, and a lowercase
// native path still finds 3.
TEST_F(RunningProbes, CountsProcessesOfTheSameFileOnly)
{
    EXPECT_EQ(countRunningInstances(QFileInfo(first)), 0);
    ASSERT_NO_FATAL_FAILURE(start(first));
    ASSERT_NO_FATAL_FAILURE(start(first));
    EXPECT_EQ(countRunningInstances(QFileInfo(first)), 2);
    ASSERT_NO_FATAL_FAILURE(start(other));
    EXPECT_EQ(countRunningInstances(QFileInfo(first)), 2) << "a copy in another folder is not counted";
    EXPECT_EQ(countRunningInstances(QFileInfo(other)), 1);
    ASSERT_NO_FATAL_FAILURE(start(first.toUpper()));
    EXPECT_EQ(countRunningInstances(QFileInfo(first)), 3) << "a path differing in case is the same file";
    EXPECT_EQ(countRunningInstances(QFileInfo(QDir::toNativeSeparators(first).toLower())), 3);
}

TEST(CountRunningInstances, CountsThisProcess)
{
    // 32768 wide characters covers the longest path Windows allows.
    wchar_t buffer[32768];
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, 32768);
    EXPECT_EQ(countRunningInstances(QFileInfo(QString::fromWCharArray(buffer, int(length)))), 1);
    // A path to no file counts 0 instead of failing.
    EXPECT_EQ(countRunningInstances(QFileInfo(QStringLiteral("Z:/no/such/file.exe"))), 0);
}

} // namespace
