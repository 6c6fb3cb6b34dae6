// The launcher: Zindle.exe copied into installations laid out by hand and started the way the
// shell, the URL protocol and the desktop shortcut start it. What the client's entry function
// receives and where it runs are read from the report of the fixture client.
#include "app/launcher_selectors.h"
#include "engine/install_engine.h"
#include "platform/locations.h"
#include "support/files.h"
#include "support/installations.h"
#include "support/processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

using support::UninstallKey;

QString quoted(const QString &path)
{
    return QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
}

class LauncherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        support::deleteRegistryTree(UninstallKey);
        root_ = support::freshFolder(QStringLiteral("launcher"));
        launcher_ = root_ + QStringLiteral("/Zindle.exe");
        support::copyFile(support::builtFile(QStringLiteral("Zindle.exe")), launcher_);
        report_ = root_ + QStringLiteral("/../client report ") + QFileInfo(root_).fileName() +
                  QStringLiteral(".txt");
        support::setVariable("ZINDLE_CLIENT_REPORT", QDir::toNativeSeparators(report_));
        support::setVariable("ZINDLE_CLIENT_EXIT", QStringLiteral("0"));
        support::unsetVariable("ZINDLE_CLIENT_HOLD");
    }
    void TearDown() override
    {
        support::deleteRegistryTree(UninstallKey);
        support::unsetVariable("ZINDLE_CLIENT_REPORT");
        support::unsetVariable("ZINDLE_CLIENT_EXIT");
        support::unsetVariable("ZINDLE_CLIENT_HOLD");
    }

    // An installation with two listed versions; the first one runs.
    void layOutInstallation()
    {
        support::writeFile(root_ + QStringLiteral("/versions.xml"),
                           support::versionListXml({QStringLiteral("2.0 新"), QStringLiteral("1.0")}));
        support::layOutVersion(root_, QStringLiteral("2.0 新"), QStringLiteral("client.dll"));
        support::layOutVersion(root_, QStringLiteral("1.0"), QStringLiteral("client.dll"));
    }

    bool clientRan(int timeoutMs = 30000) const { return support::waitForFile(report_, DWORD(timeoutMs)); }
    QMap<QString, QString> seen() const { return support::readClientReport(report_); }

    QString root_;
    QString launcher_;
    QString report_;
};

TEST_F(LauncherTest, EntryFunctionGetsTheExactTailAndItsResultIsTheExitCode)
{
    layOutInstallation();
    struct Case
    {
        const char *label;
        QString tail;
        const char *exitCode;
    };
    const Case cases[] = {
        {"a URL of the protocol", QStringLiteral("qe://open/room?id=42&name=%E4%B8%AD"), "0"},
        {"Chinese text and quotes", QStringLiteral("\"打开 文件\" 中文 \"a \\\"b\\\"\"  two  blanks"), "-5"},
        {"a non-verb option", QStringLiteral("--silent"), "123"},
    };
    const QString versionDirectory = QDir::toNativeSeparators(root_ + QStringLiteral("/2.0 新"));
    for (const Case &c : cases) {
        QFile::remove(report_);
        support::setVariable("ZINDLE_CLIENT_EXIT", QString::fromLatin1(c.exitCode));
        EXPECT_EQ(support::runCommand(quoted(launcher_) + QLatin1Char(' ') + c.tail),
                  QString::fromLatin1(c.exitCode).toLong())
            << c.label;
        const QMap<QString, QString> report = seen();
        EXPECT_EQ(report.value(QStringLiteral("tail")), c.tail) << c.label;
        EXPECT_EQ(report.value(QStringLiteral("cwd")).toLower(), versionDirectory.toLower()) << c.label;
        EXPECT_EQ(report.value(QStringLiteral("path0")), versionDirectory) << c.label;
    }
}

TEST_F(LauncherTest, RootManifestIsTheFallbackWithoutAVersionList)
{
    support::layOutVersion(root_, QString(), QStringLiteral("bin/client.dll"));
    EXPECT_EQ(support::runCommand(quoted(launcher_)), 0);
    ASSERT_TRUE(clientRan());
    EXPECT_EQ(seen().value(QStringLiteral("path0")), QDir::toNativeSeparators(root_));
}

TEST_F(LauncherTest, PendingLauncherIsSwappedAtAPlainStartOnly)
{
    layOutInstallation();
    QByteArray newer = support::readFile(launcher_);
    newer.append("\nnewer launcher\n");
    support::writeFile(launcher_ + QStringLiteral(".pending"), newer);

    // With an argument the pending file is left alone and the client gets the argument.
    EXPECT_EQ(support::runCommand(quoted(launcher_) + QStringLiteral(" qe://x")), 0);
    ASSERT_TRUE(clientRan());
    EXPECT_EQ(seen().value(QStringLiteral("tail")), QStringLiteral("qe://x"));
    EXPECT_TRUE(QFileInfo::exists(launcher_ + QStringLiteral(".pending")));

    // A plain start hands over; the restarted launcher runs the client.
    QFile::remove(report_);
    EXPECT_EQ(support::runCommand(quoted(launcher_)), 0);
    ASSERT_TRUE(clientRan());
    EXPECT_EQ(support::readFile(launcher_), newer);
    EXPECT_FALSE(QFileInfo::exists(launcher_ + QStringLiteral(".pending")));
    EXPECT_EQ(seen().value(QStringLiteral("tail")), QString());
}

TEST_F(LauncherTest, NoHandOverWhileAnotherInstanceRuns)
{
    layOutInstallation();
    const QString release = root_ + QStringLiteral("/../release ") + QFileInfo(root_).fileName();
    support::setVariable("ZINDLE_CLIENT_HOLD", QDir::toNativeSeparators(release));
    const support::ChildProcess first = support::startCommand(quoted(launcher_));
    ASSERT_TRUE(first);
    ASSERT_TRUE(clientRan());

    support::writeFile(launcher_ + QStringLiteral(".pending"), "pending");
    QFile::remove(report_);
    support::unsetVariable("ZINDLE_CLIENT_HOLD");
    support::setVariable("ZINDLE_CLIENT_EXIT", QStringLiteral("9"));
    EXPECT_EQ(support::runCommand(quoted(launcher_)), 9) << "the second start launches the client itself";
    EXPECT_TRUE(QFileInfo::exists(report_));
    EXPECT_EQ(support::readFile(launcher_ + QStringLiteral(".pending")), QByteArray("pending"));

    support::writeFile(release, "go");
    first.wait(30000);
}

TEST_F(LauncherTest, APendingFileThatCannotBeMovedStopsBeingHandedOver)
{
    layOutInstallation();
    // A folder in the place of the pending file can never be moved over the launcher.
    QDir().mkpath(launcher_ + QStringLiteral(".pending"));
    const QByteArray launcherBytes = support::readFile(launcher_);
    // Each hand-over is a temporary copy that fails to move the pending file and starts the
    // launcher again; after the third the launcher runs the client in its own process.
    int processes = 0;
    EXPECT_EQ(support::runCommandAndDescendants(quoted(launcher_), &processes, 120000), 0);
    EXPECT_EQ(processes, 1 + 3 * 2) << "the first start and three hand-overs, each a copy and a restart";
    EXPECT_EQ(ProductStore().value(handoverRecordKey(launcher_)).toString().section(QLatin1Char('|'), -1),
              QStringLiteral("3"))
        << "three hand-overs recorded for this pending file";
    ASSERT_TRUE(clientRan(60000));
    EXPECT_EQ(support::readFile(launcher_), launcherBytes);
    EXPECT_TRUE(QFileInfo(launcher_ + QStringLiteral(".pending")).isDir());

    // Later plain starts launch the client at once.
    QFile::remove(report_);
    support::setVariable("ZINDLE_CLIENT_EXIT", QStringLiteral("4"));
    EXPECT_EQ(support::runCommand(quoted(launcher_)), 4);
    EXPECT_TRUE(QFileInfo::exists(report_));
}

TEST_F(LauncherTest, AFreshCopyStartsTheRegisteredLauncher)
{
    layOutInstallation();
    InstallEngine(root_).registerWithSystem(InstallEngine::RegisterFlag::UninstallEntry);
    // A downloaded copy somewhere else, not in an installation.
    const QString downloads = support::freshFolder(QStringLiteral("downloads"));
    const QString copy = downloads + QStringLiteral("/Zindle.exe");
    support::copyFile(launcher_, copy);
    support::setVariable("ZINDLE_CLIENT_EXIT", QStringLiteral("77"));
    EXPECT_EQ(support::runCommand(quoted(copy) + QStringLiteral(" qe://not-passed-on")), 0);
    ASSERT_TRUE(clientRan());
    EXPECT_EQ(seen().value(QStringLiteral("tail")), QString())
        << "the registered copy starts without arguments";
    EXPECT_EQ(seen().value(QStringLiteral("path0")),
              QDir::toNativeSeparators(root_ + QStringLiteral("/2.0 新")));
}

// In-process checks of the registered-copy selector: a registered path that names this very
// program, in any letter case, is never started again.
TEST(RegisteredCopySelector, NeverStartsThisProgramAgain)
{
    support::deleteRegistryTree(UninstallKey);
    const QString self =
        QDir::toNativeSeparators(support::builtFile(QStringLiteral("app_launcher_test.exe")));
    for (const QString &registered : {self, self.toUpper(), QDir::fromNativeSeparators(self)}) {
        QSettings store(QStringLiteral("HKEY_CURRENT_USER\\") + UninstallKey, QSettings::NativeFormat);
        store.setValue(QStringLiteral("UninstallString"),
                       QLatin1Char('"') + registered + QStringLiteral("\"  uninstall"));
        store.sync();
        EXPECT_EQ(selectRegisteredCopy({self}), nullptr) << registered.toStdString();
    }
    support::deleteRegistryTree(UninstallKey);
    EXPECT_EQ(selectRegisteredCopy({self}), nullptr) << "nothing registered";
    EXPECT_EQ(doNothing(L"anything"), 0);
}

} // namespace
