// Launching the client in this process: which version's entry function is found, and the
// state it runs in (command tail, current directory, "PATH", return value).
#include "engine/install_engine.h"
#include "support/files.h"
#include "support/installations.h"
#include "support/processes.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <string>

using namespace Zindle;

namespace {

// Every test resolves in this very process: the current directory, the DLL directory and "PATH"
// are put back afterwards. Each test uses its own module file names, so that no module loaded
// by an earlier test is found again.
class EntryFunctionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wchar_t buffer[32768];
        directory_ = std::wstring(buffer, ::GetCurrentDirectoryW(32768, buffer));
        const DWORD length = ::GetEnvironmentVariableW(L"PATH", buffer, 32768);
        path_ = std::wstring(buffer, length < 32768 ? length : 0);
        root_ = support::freshFolder(QStringLiteral("entry"));
        report_ = root_ + QStringLiteral("/../report ") + QString::number(::GetTickCount()) +
                  QStringLiteral(".txt");
        support::setVariable("ZINDLE_CLIENT_REPORT", QDir::toNativeSeparators(report_));
        support::setVariable("ZINDLE_CLIENT_EXIT", QStringLiteral("0"));
    }
    void TearDown() override
    {
        ::SetCurrentDirectoryW(directory_.c_str());
        ::SetDllDirectoryW(nullptr);
        ::SetEnvironmentVariableW(L"PATH", path_.c_str());
        support::unsetVariable("ZINDLE_CLIENT_REPORT");
        support::unsetVariable("ZINDLE_CLIENT_EXIT");
    }

    QString currentDirectory() const
    {
        wchar_t buffer[32768];
        return QDir::fromNativeSeparators(
            QString::fromWCharArray(buffer, int(::GetCurrentDirectoryW(32768, buffer))));
    }
    static QString pathVariable() { return support::variable("PATH"); }

    std::wstring directory_;
    std::wstring path_;
    QString root_;
    QString report_;
};

// The unique module name of one test.
QString moduleName(const char *label)
{
    return QStringLiteral("client %1 模块.dll").arg(QLatin1String(label));
}

TEST_F(EntryFunctionTest, FirstListedVersionRunsWithTailDirectoryAndPath)
{
    support::writeFile(root_ + QStringLiteral("/versions.xml"),
                       "If-None-Match: \"tag\"\r\n" +
                           support::versionListXml({QStringLiteral("2.0 版"), QStringLiteral("1.0")}));
    support::layOutVersion(root_, QStringLiteral("2.0 版"), QStringLiteral("bin/") + moduleName("first"));
    support::layOutVersion(root_, QStringLiteral("1.0"), moduleName("second"));
    const QString previousPath = pathVariable();

    InstallEngine engine(root_);
    ASSERT_TRUE(engine.loadCachedVersions());
    const CommandHandler entry = engine.loadEntryFunction();
    ASSERT_NE(entry, nullptr);

    const QString versionDirectory = root_ + QStringLiteral("/2.0 版");
    EXPECT_EQ(currentDirectory().toLower(), versionDirectory.toLower());
    EXPECT_EQ(pathVariable(), QDir::toNativeSeparators(versionDirectory) + QLatin1Char(';') + previousPath);

    support::setVariable("ZINDLE_CLIENT_EXIT", QStringLiteral("-37"));
    const wchar_t tail[] = L"qe://open?x=\"引号 内\"&y=中文 \"a b\"";
    EXPECT_EQ(entry(tail), -37);
    const QMap<QString, QString> seen = support::readClientReport(report_);
    EXPECT_EQ(seen.value(QStringLiteral("tail")), QString::fromWCharArray(tail));
    EXPECT_EQ(seen.value(QStringLiteral("cwd")).toLower(),
              QDir::toNativeSeparators(versionDirectory).toLower());
    EXPECT_EQ(seen.value(QStringLiteral("path0")), QDir::toNativeSeparators(versionDirectory));
    EXPECT_EQ(QDir::fromNativeSeparators(seen.value(QStringLiteral("module"))).toLower(),
              (versionDirectory + QStringLiteral("/bin/") + moduleName("first")).toLower());
}

TEST_F(EntryFunctionTest, FirstLoadableVersionWithoutTheExportGivesNone)
{
    support::writeFile(root_ + QStringLiteral("/versions.xml"),
                       support::versionListXml({QStringLiteral("broken"), QStringLiteral("good")}));
    support::layOutVersion(root_, QStringLiteral("broken"), moduleName("noexport"),
                           QStringLiteral("zindleClientMain"), {},
                           QStringLiteral("client_without_entry.dll"));
    support::layOutVersion(root_, QStringLiteral("good"), moduleName("good"));
    const QString previousPath = pathVariable();

    InstallEngine engine(root_);
    ASSERT_TRUE(engine.loadCachedVersions());
    EXPECT_EQ(engine.loadEntryFunction(), nullptr);
    // The module without the export is unloaded again, and "PATH" is left alone.
    EXPECT_EQ(::GetModuleHandleW(moduleName("noexport").toStdWString().c_str()), nullptr);
    EXPECT_EQ(pathVariable(), previousPath);
}

TEST_F(EntryFunctionTest, VersionsThatDoNotLoadAreSkipped)
{
    // "missing" has no directory, "gone" names an entry file that was deleted, "bad" has a
    // manifest without an entry: the first version that loads is "third".
    support::writeFile(root_ + QStringLiteral("/versions.xml"),
                       support::versionListXml({QStringLiteral("missing"), QStringLiteral("gone"),
                                                QStringLiteral("bad"), QStringLiteral("third")}));
    support::layOutVersion(root_, QStringLiteral("gone"), moduleName("gone"));
    QFile::remove(root_ + QStringLiteral("/gone/") + moduleName("gone"));
    support::writeFile(root_ + QStringLiteral("/bad/manifest.xml"),
                       "<Manifest><Package name=\"a\" version=\"1\" no=\"1\" hash=\"00\"/></Manifest>");
    support::layOutVersion(root_, QStringLiteral("third"), moduleName("third"));

    InstallEngine engine(root_);
    ASSERT_TRUE(engine.loadCachedVersions());
    const CommandHandler entry = engine.loadEntryFunction();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(L"x"), 0);
    EXPECT_TRUE(
        support::readClientReport(report_).value(QStringLiteral("module")).endsWith(moduleName("third")));
}

TEST_F(EntryFunctionTest, NoVersionLoadsGivesNone)
{
    support::writeFile(root_ + QStringLiteral("/versions.xml"),
                       support::versionListXml({QStringLiteral("a"), QStringLiteral("b")}));
    InstallEngine engine(root_);
    ASSERT_TRUE(engine.loadCachedVersions());
    EXPECT_EQ(engine.loadEntryFunction(), nullptr);
}

TEST_F(EntryFunctionTest, ExportNameOutsideAsciiIsLookedUpAsUtf8)
{
    support::layOutVersion(root_, QStringLiteral("v"), moduleName("utf8"), QStringLiteral("启动客户端"));
    ClientVersion version(QDir(root_), nullptr, QStringLiteral("v"), QString());
    const CommandHandler entry = version.resolveEntryFunction();
    ASSERT_NE(entry, nullptr);
    support::setVariable("ZINDLE_CLIENT_EXIT", QStringLiteral("5"));
    EXPECT_EQ(entry(L"启动"), 5);
    EXPECT_EQ(support::readClientReport(report_).value(QStringLiteral("tail")), QStringLiteral("启动"));
}

TEST_F(EntryFunctionTest, EmptyVersionUsesTheRootManifest)
{
    support::layOutVersion(root_, QString(), moduleName("root"));
    ClientVersion version(QDir(root_), nullptr, QString(), QString());
    const CommandHandler entry = version.resolveEntryFunction();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(currentDirectory().toLower(), root_.toLower());
    EXPECT_TRUE(pathVariable().startsWith(QDir::toNativeSeparators(root_) + QLatin1Char(';')));
}

TEST_F(EntryFunctionTest, ModuleThatDoesNotLoadGivesNone)
{
    support::layOutVersion(root_, QStringLiteral("v"), QStringLiteral("not a module.dll"));
    support::writeFile(root_ + QStringLiteral("/v/not a module.dll"), "this is text, not a program");
    ClientVersion version(QDir(root_), nullptr, QStringLiteral("v"), QString());
    const QString previousPath = pathVariable();
    EXPECT_EQ(version.resolveEntryFunction(), nullptr);
    EXPECT_EQ(pathVariable(), previousPath);
}

TEST_F(EntryFunctionTest, LongPathIsCutAtAnEntryBoundary)
{
    // A previous "PATH" that does not fit beside the version directory: the client still
    // launches, "PATH" starts with the version directory and keeps the whole entries that fit.
    // Where the cut falls depends on the length of the version directory: a first entry of each
    // length from 0 to 24 (the others are 25 long with their separator) puts it at every place
    // of an entry once, so also right after a separator at the largest length a variable holds.
    support::layOutVersion(root_, QStringLiteral("v"), moduleName("long"));
    const QString prefix = QDir::toNativeSeparators(root_ + QStringLiteral("/v")) + QLatin1Char(';');
    for (int shift = 0; shift < 25; ++shift) {
        QString longPath = QString(shift, QLatin1Char('x')) + QLatin1Char(';');
        for (int i = 0; longPath.size() < 32760; ++i)
            longPath += QStringLiteral("C:\\long path entry %1;").arg(i, 5, 10, QLatin1Char('0'));
        ::SetEnvironmentVariableW(L"PATH", longPath.toStdWString().c_str());
        ClientVersion version(QDir(root_), nullptr, QStringLiteral("v"), QString());
        ASSERT_NE(version.resolveEntryFunction(), nullptr) << shift;

        const QString now = pathVariable();
        EXPECT_LE(now.size(), 32767) << shift;
        ASSERT_TRUE(now.startsWith(prefix)) << shift;
        const QString kept = now.mid(prefix.size());
        EXPECT_TRUE(longPath.startsWith(kept)) << shift;
        EXPECT_TRUE(kept.isEmpty() || kept.endsWith(QLatin1Char(';'))) << shift;
        // No more than one entry is dropped at the cut.
        EXPECT_GT(kept.size(), 32767 - prefix.size() - 40) << shift;
    }
}

} // namespace
