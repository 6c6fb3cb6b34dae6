// Launching the client in this process: which version's entry function is found, and the
// state it runs in (command tail, current directory, "PATH", return value).
#include "engine/install_engine.h"
#include "engine/operations_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <string>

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
        root_ = ops::freshFolder(QStringLiteral("entry"));
        report_ = root_ + QStringLiteral("/../report ") + QString::number(::GetTickCount()) +
                  QStringLiteral(".txt");
        ops::setVariable("ZINDLE_CLIENT_REPORT", QDir::toNativeSeparators(report_));
        ops::setVariable("ZINDLE_CLIENT_EXIT", QStringLiteral("0"));
    }
    void TearDown() override
    {
        ::SetCurrentDirectoryW(directory_.c_str());
        ::SetDllDirectoryW(nullptr);
        ::SetEnvironmentVariableW(L"PATH", path_.c_str());
        ops::unsetVariable("ZINDLE_CLIENT_REPORT");
        ops::unsetVariable("ZINDLE_CLIENT_EXIT");
    }

    QString currentDirectory() const
    {
        wchar_t buffer[32768];
        return QDir::fromNativeSeparators(
            QString::fromWCharArray(buffer, int(::GetCurrentDirectoryW(32768, buffer))));
    }
    static QString pathVariable() { return ops::variable("PATH"); }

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
    ops::writeFile(root_ + QStringLiteral("/versions.xml"),
                   "If-None-Match: \"tag\"\r\n" +
                       ops::versionListXml({QStringLiteral("2.0 版"), QStringLiteral("1.0")}));
    ops::layOutVersion(root_, QStringLiteral("2.0 版"), QStringLiteral("bin/") + moduleName("first"));
    ops::layOutVersion(root_, QStringLiteral("1.0"), moduleName("second"));
    const QString previousPath = pathVariable();

    InstallEngine engine(root_);
    ASSERT_TRUE(engine.loadCachedVersions());
    const CommandHandler entry = engine.loadEntryFunction();
    ASSERT_NE(entry, nullptr);

    const QString versionDirectory = root_ + QStringLiteral("/2.0 版");
    EXPECT_EQ(currentDirectory().toLower(), versionDirectory.toLower());
    EXPECT_EQ(pathVariable(), QDir::toNativeSeparators(versionDirectory) + QLatin1Char(';') + previousPath);

    ops::setVariable("ZINDLE_CLIENT_EXIT", QStringLiteral("-37"));
    const wchar_t tail[] = L"qe://open?x=\"引号 内\"&y=中文 \"a b\"";
    EXPECT_EQ(entry(tail), -37);
    const QMap<QString, QString> seen = ops::readClientReport(report_);
    EXPECT_EQ(seen.value(QStringLiteral("tail")), QString::fromWCharArray(tail));
    EXPECT_EQ(seen.value(QStringLiteral("cwd")).toLower(),
              QDir::toNativeSeparators(versionDirectory).toLower());
    EXPECT_EQ(seen.value(QStringLiteral("path0")), QDir::toNativeSeparators(versionDirectory));
    EXPECT_EQ(QDir::fromNativeSeparators(seen.value(QStringLiteral("module"))).toLower(),
              (versionDirectory + QStringLiteral("/bin/") + moduleName("first")).toLower());
}

TEST_F(EntryFunctionTest, FirstLoadableVersionWithoutTheExportGivesNone)
{
    ops::writeFile(root_ + QStringLiteral("/versions.xml"),
                   ops::versionListXml({QStringLiteral("broken"), QStringLiteral("good")}));
    ops::layOutVersion(root_, QStringLiteral("broken"), moduleName("noexport"),
                       QStringLiteral("zindleClientMain"), {}, QStringLiteral("client_without_entry.dll"));
    ops::layOutVersion(root_, QStringLiteral("good"), moduleName("good"));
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
    ops::writeFile(root_ + QStringLiteral("/versions.xml"),
                   ops::versionListXml({QStringLiteral("missing"), QStringLiteral("gone"),
                                        QStringLiteral("bad"), QStringLiteral("third")}));
    ops::layOutVersion(root_, QStringLiteral("gone"), moduleName("gone"));
    QFile::remove(root_ + QStringLiteral("/gone/") + moduleName("gone"));
    ops::writeFile(root_ + QStringLiteral("/bad/manifest.xml"),
                   "<Manifest><Package name=\"a\" version=\"1\" no=\"1\" hash=\"00\"/></Manifest>");
    ops::layOutVersion(root_, QStringLiteral("third"), moduleName("third"));

    InstallEngine engine(root_);
    ASSERT_TRUE(engine.loadCachedVersions());
    const CommandHandler entry = engine.loadEntryFunction();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(L"x"), 0);
    EXPECT_TRUE(ops::readClientReport(report_).value(QStringLiteral("module")).endsWith(moduleName("third")));
}

TEST_F(EntryFunctionTest, NoVersionLoadsGivesNone)
{
    ops::writeFile(root_ + QStringLiteral("/versions.xml"),
                   ops::versionListXml({QStringLiteral("a"), QStringLiteral("b")}));
    InstallEngine engine(root_);
    ASSERT_TRUE(engine.loadCachedVersions());
    EXPECT_EQ(engine.loadEntryFunction(), nullptr);
}

TEST_F(EntryFunctionTest, ExportNameOutsideAsciiIsLookedUpAsUtf8)
{
    ops::layOutVersion(root_, QStringLiteral("v"), moduleName("utf8"), QStringLiteral("启动客户端"));
    ClientVersion version(QDir(root_), nullptr, QStringLiteral("v"), QString());
    const CommandHandler entry = version.resolveEntryFunction();
    ASSERT_NE(entry, nullptr);
    ops::setVariable("ZINDLE_CLIENT_EXIT", QStringLiteral("5"));
    EXPECT_EQ(entry(L"启动"), 5);
    EXPECT_EQ(ops::readClientReport(report_).value(QStringLiteral("tail")), QStringLiteral("启动"));
}

TEST_F(EntryFunctionTest, EmptyVersionUsesTheRootManifest)
{
    ops::layOutVersion(root_, QString(), moduleName("root"));
    ClientVersion version(QDir(root_), nullptr, QString(), QString());
    const CommandHandler entry = version.resolveEntryFunction();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(currentDirectory().toLower(), root_.toLower());
    EXPECT_TRUE(pathVariable().startsWith(QDir::toNativeSeparators(root_) + QLatin1Char(';')));
}

TEST_F(EntryFunctionTest, ModuleThatDoesNotLoadGivesNone)
{
    ops::layOutVersion(root_, QStringLiteral("v"), QStringLiteral("not a module.dll"));
    ops::writeFile(root_ + QStringLiteral("/v/not a module.dll"), "this is text, not a program");
    ClientVersion version(QDir(root_), nullptr, QStringLiteral("v"), QString());
    const QString previousPath = pathVariable();
    EXPECT_EQ(version.resolveEntryFunction(), nullptr);
    EXPECT_EQ(pathVariable(), previousPath);
}

TEST_F(EntryFunctionTest, LongPathIsCutAtAnEntryBoundary)
{
    // A previous "PATH" that does not fit beside the version directory: the client still
    // launches, "PATH" starts with the version directory and keeps the whole entries that fit.
    QString longPath;
    for (int i = 0; longPath.size() < 32760; ++i)
        longPath += QStringLiteral("C:\\long path entry %1;").arg(i, 5, 10, QLatin1Char('0'));
    ::SetEnvironmentVariableW(L"PATH", longPath.toStdWString().c_str());
    ops::layOutVersion(root_, QStringLiteral("v"), moduleName("long"));
    ClientVersion version(QDir(root_), nullptr, QStringLiteral("v"), QString());
    ASSERT_NE(version.resolveEntryFunction(), nullptr);

    const QString prefix = QDir::toNativeSeparators(root_ + QStringLiteral("/v")) + QLatin1Char(';');
    const QString now = pathVariable();
    EXPECT_LE(now.size(), 32767);
    ASSERT_TRUE(now.startsWith(prefix));
    const QString kept = now.mid(prefix.size());
    EXPECT_TRUE(longPath.startsWith(kept));
    EXPECT_TRUE(kept.isEmpty() || kept.endsWith(QLatin1Char(';')));
    EXPECT_GT(kept.size(), 32767 - prefix.size() - 40); // no more than one entry is dropped at the cut
}

} // namespace
