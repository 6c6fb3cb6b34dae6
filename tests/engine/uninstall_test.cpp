// Uninstallation of real installations laid out by hand. The test executable doubles as the
// installed launcher: copied into a root as Zindle.exe and started with "uninstall-own-folder <report>",
// it uninstalls its own folder and writes every report to that file; the temporary copy that
// the uninstallation starts hands the "replace" verb to the product's Zindle.exe built beside it,
// waits for it and then writes the file named by ZINDLE_TEST_REPLACE_DONE: from then on nothing
// of the uninstallation runs any more.
#include "engine/file_replace.h"
#include "engine/install_engine.h"
#include "platform/handles.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/installations.h"
#include "support/processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <mutex>

using namespace Zindle;

namespace {

using support::ProtocolKey;
using support::UninstallKey;

// Where the temporary copy finds the executable that runs the "replace" verb, and the file it
// writes once that executable has ended.
const char ReplacerVariable[] = "ZINDLE_TEST_REPLACER";
const char ReplaceDoneVariable[] = "ZINDLE_TEST_REPLACE_DONE";

// Writes each report as one line "stage message progress failure" (progress with nine digits,
// the failure's number, 0 for none).
class FileObserver : public ProgressObserver
{
public:
    explicit FileObserver(const QString &path) : file_(path)
    {
        file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    void notify(const Report &report) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        file_.write(QStringLiteral("%1 %2 %3 %4\n")
                        .arg(int32_t(report.stage))
                        .arg(int32_t(report.message))
                        .arg(double(report.progress), 0, 'f', 9)
                        .arg(int32_t(report.failure.code))
                        .toUtf8());
        file_.flush();
    }

private:
    std::mutex mutex_;
    QFile file_;
};

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

class UninstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root_ = support::freshFolder(QStringLiteral("uninstall"));
        desktop_ = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        // The installation: the launcher, two listed versions (one only half installed), an
        // old unlisted version, a pending launcher and a root manifest.
        support::copyFile(support::builtFile(QStringLiteral("engine_uninstall_test.exe")),
                          root_ + QStringLiteral("/Zindle.exe"));
        support::writeFile(root_ + QStringLiteral("/versions.xml"),
                           support::versionListXml({QStringLiteral("1.0 版"), QStringLiteral("2.0")}));
        package_ = dataDirectory() + QStringLiteral("/packages/uninstallpackage/1.7z");
        support::writeFile(package_, "cached package");
        support::layOutVersion(root_, QStringLiteral("1.0 版"), QStringLiteral("client.dll"),
                               QStringLiteral("zindleClientMain"),
                               {{QStringLiteral("uninstallpackage"), QStringLiteral("1"), QStringLiteral("1"),
                                 QStringLiteral("00")}});
        for (int i = 0; i < 600; ++i)
            support::writeFile(root_ + QStringLiteral("/1.0 版/data/file %1.txt").arg(i),
                               QByteArray(64, 'x'));
        support::writeFile(root_ + QStringLiteral("/1.0 版/只读.txt"), "read-only");
        QFile::setPermissions(root_ + QStringLiteral("/1.0 版/只读.txt"), QFile::ReadOwner | QFile::ReadUser);
        // 2.0 was being installed when the run ended: its manifest still waits beside its name.
        support::writeFile(root_ + QStringLiteral("/2.0/partial.bin"), "half installed");
        support::writeFile(
            root_ + QStringLiteral("/2.0/manifest.xml.new"),
            support::manifestXml({}, QStringLiteral("client.dll"), QStringLiteral("zindleClientMain")));
        support::layOutVersion(root_, QStringLiteral("old"), QStringLiteral("client.dll"));
        support::writeFile(root_ + QStringLiteral("/Zindle.exe.pending"), "pending launcher");
        support::writeFile(root_ + QStringLiteral("/Zindle.exe.new"), "launcher copy of a crashed run");

        InstallEngine(root_).registerWithSystem(RegisterEverything);
        support::writeFile(desktop_ + QStringLiteral("/Zindle.lnk"), "link");
        support::writeFile(desktop_ + QStringLiteral("/Varorodi(Zindle).lnk"), "link");
        reports_ =
            root_ + QStringLiteral("/../reports ") + QFileInfo(root_).fileName() + QStringLiteral(".txt");
        replaced_ =
            root_ + QStringLiteral("/../replaced ") + QFileInfo(root_).fileName() + QStringLiteral(".txt");
        QFile::remove(replaced_);
        support::setVariable(ReplaceDoneVariable, native(replaced_));
    }

    void TearDown() override
    {
        // Whatever the outcome, no part of the uninstallation outlives the test.
        if (launched_)
            replacerEnded();
        support::unsetVariable(ReplaceDoneVariable);
        support::deleteRegistryTree(UninstallKey);
        support::deleteRegistryTree(ProtocolKey);
        QFile::remove(package_);
    }

    // Runs the installed launcher's uninstallation and waits until the temporary copy has
    // removed the launcher; true when both happened in time.
    bool uninstallAndWait()
    {
        launched_ = true;
        const long code =
            support::runCommand(QStringLiteral("\"%1\" uninstall-own-folder \"%2\"")
                                    .arg(native(root_ + QStringLiteral("/Zindle.exe")), native(reports_)));
        if (code != 0)
            return false;
        return support::waitFor([&] { return !exists(root_ + QStringLiteral("/Zindle.exe")); }, 20000);
    }

    // Waits until the temporary copy's "replace" run has ended: nothing of the uninstallation
    // changes anything afterwards. False when it did not end within a minute.
    bool replacerEnded() const
    {
        return support::waitFor([&] { return exists(replaced_); }, 60000);
    }

    void expectInstallationGone()
    {
        for (const char *entry :
             {"Zindle.exe", "Zindle.exe.pending", "Zindle.exe.new", "versions.xml", "1.0 版", "2.0", "old"})
            EXPECT_FALSE(exists(root_ + QLatin1Char('/') + QString::fromUtf8(entry))) << entry;
        EXPECT_FALSE(support::registryKeyExists(UninstallKey));
        EXPECT_FALSE(support::registryKeyExists(ProtocolKey));
        EXPECT_FALSE(exists(desktop_ + QStringLiteral("/Zindle.lnk")));
        EXPECT_FALSE(exists(desktop_ + QStringLiteral("/Varorodi(Zindle).lnk")));
        EXPECT_TRUE(exists(package_)) << "the package cache is kept";
    }

    QString root_;
    QString desktop_;
    QString package_;
    QString reports_;
    QString replaced_;
    bool launched_ = false;
};

TEST_F(UninstallTest, RootHoldingOnlyTheInstallationDisappears)
{
    ASSERT_TRUE(uninstallAndWait());
    expectInstallationGone();
    EXPECT_TRUE(support::waitFor([&] { return !exists(root_); }, 10000))
        << "the temporary copy removes the root";
}

TEST_F(UninstallTest, UsersOwnFilesAndFoldersSurvive)
{
    support::writeFile(root_ + QStringLiteral("/我的文档.txt"), "the user's own");
    support::writeFile(root_ + QStringLiteral("/用户文件夹/笔记.txt"), "notes");
    support::writeFile(root_ + QStringLiteral("/notes/versions.xml"), "not ours: no manifest beside it");

    ASSERT_TRUE(uninstallAndWait());
    expectInstallationGone();
    ASSERT_TRUE(replacerEnded());
    EXPECT_TRUE(QFileInfo(root_).isDir());
    EXPECT_EQ(support::readFile(root_ + QStringLiteral("/我的文档.txt")), QByteArray("the user's own"));
    EXPECT_EQ(support::readFile(root_ + QStringLiteral("/用户文件夹/笔记.txt")), QByteArray("notes"));
    EXPECT_EQ(support::readFile(root_ + QStringLiteral("/notes/versions.xml")),
              QByteArray("not ours: no manifest beside it"));
}

TEST_F(UninstallTest, AFileArrivingAfterTheCheckKeepsTheRootAndItself)
{
    // The root is the user's Downloads folder and held nothing but the installation when the
    // uninstaller looked; a download finishes into it while the temporary copy still waits for
    // the launcher (held open here, as a virus scanner might) to be released.
    UniqueHandle held = support::holdFileOpen(root_ + QStringLiteral("/Zindle.exe"));
    ASSERT_TRUE(held);
    launched_ = true;
    ASSERT_EQ(support::runCommand(QStringLiteral("\"%1\" uninstall-own-folder \"%2\"")
                                      .arg(native(root_ + QStringLiteral("/Zindle.exe")), native(reports_))),
              0);
    const QString download = root_ + QStringLiteral("/刚 下载 完成.zip");
    ASSERT_TRUE(support::writeFile(download, "a finished download"));
    held.reset();

    ASSERT_TRUE(support::waitForAbsence(root_ + QStringLiteral("/Zindle.exe"), 20000));
    expectInstallationGone();
    ASSERT_TRUE(replacerEnded()) << "the temporary copy's attempts at the root have ended";
    EXPECT_EQ(support::readFile(download), QByteArray("a finished download"));
    EXPECT_TRUE(QFileInfo(root_).isDir());
}

TEST_F(UninstallTest, OnlyWhatTheInstallationProvablyOwnsGoes)
{
    // Started from a shared folder: the user's mods folder with a file named manifest.xml that is
    // no manifest, a plain file named like a listed version, a photo, a listed version that is
    // really a link to the user's folder, and a link inside a version of ours.
    const QString outside = QFileInfo(root_).path() + QStringLiteral("/外面 ") + QFileInfo(root_).fileName();
    support::writeFile(outside + QStringLiteral("/photo.jpg"), "a photo");
    support::writeFile(
        outside + QStringLiteral("/manifest.xml"),
        support::manifestXml({}, QStringLiteral("photo.jpg"), QStringLiteral("zindleClientMain")));
    const QStringList outsideBefore = support::treeOf(outside);
    support::writeFile(
        root_ + QStringLiteral("/versions.xml"),
        support::versionListXml({QStringLiteral("1.0 版"), QStringLiteral("2.0"), QStringLiteral("1.0.0"),
                                 QStringLiteral("Mods"), QStringLiteral("3.0")}));
    support::writeFile(root_ + QStringLiteral("/Mods/manifest.xml"), "my mod list");
    support::writeFile(root_ + QStringLiteral("/Mods/a.bin"), "a mod");
    support::writeFile(root_ + QStringLiteral("/1.0.0"), "a file of the user's");
    support::writeFile(root_ + QStringLiteral("/IMG_0001.jpg"), "the user's photo");
    ASSERT_TRUE(support::makeFolderLink(root_ + QStringLiteral("/3.0"), outside));
    ASSERT_TRUE(support::makeFolderLink(root_ + QStringLiteral("/old/photos"), outside));
    // A hand-over record of this launcher.
    const QString record = handoverRecordKey(root_ + QStringLiteral("/Zindle.exe"));
    ProductStore().setValue(record, QStringLiteral("1:2|1"));
    ASSERT_TRUE(ProductStore().contains(record));

    ASSERT_TRUE(uninstallAndWait());
    for (const char *entry :
         {"Zindle.exe", "Zindle.exe.pending", "Zindle.exe.new", "versions.xml", "1.0 版", "2.0"})
        EXPECT_FALSE(exists(root_ + QLatin1Char('/') + QString::fromUtf8(entry))) << entry;
    // "old" held a link. Windows removes it with the folder; Wine cannot remove a host link, and
    // then only the link and the waiting manifest that marks the folder as ours stay.
    const QString old = root_ + QStringLiteral("/old");
    if (exists(old)) {
        EXPECT_EQ(support::treeOf(old),
                  QStringList({QStringLiteral("manifest.xml.new"), QStringLiteral("photos")}));
        EXPECT_TRUE(isReparsePoint(old + QStringLiteral("/photos")));
    }
    EXPECT_FALSE(support::registryKeyExists(UninstallKey));
    EXPECT_FALSE(support::registryKeyExists(ProtocolKey));
    EXPECT_FALSE(ProductStore().contains(record)) << "the hand-over record goes with the installation";
    ASSERT_TRUE(replacerEnded());
    EXPECT_TRUE(QFileInfo(root_).isDir()) << "the root holds the user's files";
    EXPECT_EQ(support::readFile(root_ + QStringLiteral("/Mods/manifest.xml")), QByteArray("my mod list"));
    EXPECT_EQ(support::readFile(root_ + QStringLiteral("/Mods/a.bin")), QByteArray("a mod"));
    EXPECT_EQ(support::readFile(root_ + QStringLiteral("/1.0.0")), QByteArray("a file of the user's"));
    EXPECT_EQ(support::readFile(root_ + QStringLiteral("/IMG_0001.jpg")), QByteArray("the user's photo"));
    EXPECT_TRUE(isReparsePoint(root_ + QStringLiteral("/3.0")));
    EXPECT_EQ(support::treeOf(outside), outsideBefore);
    EXPECT_EQ(support::readFile(outside + QStringLiteral("/photo.jpg")), QByteArray("a photo"));
}

TEST_F(UninstallTest, RegistryAndShortcutsGoEvenWhenAFileIsInUse)
{
    const QString busy = root_ + QStringLiteral("/1.0 版/client.dll");
    const UniqueHandle held = support::holdFileOpen(busy);
    ASSERT_TRUE(held);
    const bool done = uninstallAndWait();
    // The temporary copy's attempts on the root end while the file is held.
    ASSERT_TRUE(replacerEnded());
    EXPECT_TRUE(done);
    EXPECT_FALSE(support::registryKeyExists(UninstallKey));
    EXPECT_FALSE(support::registryKeyExists(ProtocolKey));
    EXPECT_FALSE(exists(desktop_ + QStringLiteral("/Zindle.lnk")));
    EXPECT_FALSE(exists(desktop_ + QStringLiteral("/Varorodi(Zindle).lnk")));
    EXPECT_TRUE(exists(busy));
    EXPECT_FALSE(exists(root_ + QStringLiteral("/1.0 版/data")));
    EXPECT_FALSE(exists(root_ + QStringLiteral("/versions.xml")));
}

TEST_F(UninstallTest, TickerReportsStepsOfOneThousandth)
{
    ASSERT_TRUE(uninstallAndWait());
    const QList<QByteArray> lines = support::readFile(reports_).split('\n');
    // The n-th report stands at n thousandths: 0.001, 0.002, 0.003, ... (within a float's rounding).
    const double firstThree[] = {0.001, 0.002, 0.003};
    int count = 0;
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split(' ');
        ASSERT_EQ(fields.size(), 4) << line.constData();
        ++count;
        EXPECT_EQ(fields[0], QByteArray("4"));
        EXPECT_EQ(fields[1].toInt(), int32_t(ReportMessage::Uninstalling));
        const double expected = count <= 3 ? firstThree[count - 1] : count / 1000.0;
        EXPECT_NEAR(fields[2].toDouble(), expected, 1e-6) << "report " << count;
        EXPECT_EQ(fields[3], QByteArray("0")) << "no failure";
    }
    // Six hundred files take longer than the ticker's first look; how many more reports come
    // depends on the machine.
    EXPECT_GE(count, 1);
}

} // namespace

int main(int argc, char **argv)
{
    int count = 0;
    wchar_t **arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (count >= 2 && std::wstring(arguments[1]) == L"replace") {
        const QString zindle = qEnvironmentVariable(ReplacerVariable);
        const QString tail = commandTailOf(QString::fromWCharArray(::GetCommandLineW()));
        const int code =
            support::startCommand(QStringLiteral("\"%1\" %2").arg(QDir::toNativeSeparators(zindle), tail))
                .wait(300000);
        support::writeFile(support::variable(ReplaceDoneVariable), QByteArray::number(code));
        return code == support::NoExitCode ? 1 : 0;
    }
    if (count >= 3 && std::wstring(arguments[1]) == L"uninstall-own-folder") {
        FileObserver observer(QString::fromWCharArray(arguments[2]));
        InstallEngine engine(executableDirectory(), &observer);
        return engine.uninstall() ? 0 : 1;
    }
    // Inherited by the installed launchers the tests start and by their temporary copies.
    qputenv(ReplacerVariable,
            QDir::toNativeSeparators(support::builtFile(QStringLiteral("Zindle.exe"))).toUtf8());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
