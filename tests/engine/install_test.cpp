// Installing from the loopback nginx: the update check with its stored entity tag, the choice of
// the version, the pipeline with its reports, the files it leaves, the registration read back
// from the registry and the Shell, names from the server that try to leave their folders, the
// launcher swap while the old launcher runs, and a disk that fills up.
//
// The versions come from the fixture "published_clients" (publish_clients.sh): the site
// "install-site" holds 1.0.1, 1.0.2, big and "2.0 测试#1" (package "数据 包%1"), published from
// $ZINDLE_TEST_STATE/install-sources/<version>.
#include "engine/install_engine.h"
#include "platform/handles.h"
#include "platform/locations.h"
#include "support/files.h"
#include "support/installations.h"
#include "support/processes.h"
#include "support/recording_observer.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <objbase.h>

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

using support::ProtocolKey;
using support::UninstallKey;

// Folder on disk that holds this test's site below the test web root; a file written here is what
// a request to "/install-site/..." is answered with.
QString site()
{
    return qEnvironmentVariable("ZINDLE_TEST_WWW") + QStringLiteral("/install-site");
}

QString sources()
{
    // Source trees the fixture published from, as a path on drive "Z:"; installed files are
    // compared byte for byte against these.
    return QStringLiteral("Z:") + qEnvironmentVariable("ZINDLE_TEST_STATE") +
           QStringLiteral("/install-sources");
}

QString serverList()
{
    // The version list the server hands out; tests overwrite it, and the fixture writes the
    // original back after each test.
    return site() + QStringLiteral("/bin/versions.xml");
}

QString serverManifest(const QString &version)
{
    // The version goes into the path as it stands, so "1.0.1" gives ".../bin/manifest/1.0.1.xml"
    // and a name with blanks or "#" keeps them unencoded on disk.
    return site() + QStringLiteral("/bin/manifest/") + version + QStringLiteral(".xml");
}

// The statuses nginx logged for a path of this site, in order.
QStringList loggedStatuses(const QString &path)
{
    // Each log line is expected to hold exactly three space-separated fields, with the request
    // path second and the status third; other lines, including the empty one after the final
    // newline, are skipped.
    QStringList statuses;
    const QList<QByteArray> lines =
        support::readFile(qEnvironmentVariable("ZINDLE_TEST_ACCESS_LOG")).split('\n');
    // The match is on exact UTF-8 bytes, so "/bin/manifest/missing-version.xml" does not also
    // count "/bin/manifest/missing-version-too.xml".
    const QByteArray wanted = (QStringLiteral("/install-site") + path).toUtf8();
    // Log order is kept, so last() is the status of the most recent request for that path.
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3 && fields[1] == wanted)
            statuses.append(QString::fromLatin1(fields[2]));
    }
    return statuses;
}

// Every file and folder below a directory, relative, with "/" separators.
QStringList treeOf(const QString &directory)
{
    QStringList entries;
    // Hidden entries are included, so a leftover dot-folder such as ".zindle-extract-…" shows up
    // in a comparison; folders are listed too, so an empty folder must exist on both sides.
    QDirIterator it(directory, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(directory).relativeFilePath(it.next()));
    // Sorting makes two trees comparable whatever order the iterator walks them in.
    entries.sort();
    return entries;
}

// The progress of the second of two packages, computed as the pipeline does.
float second()
{
    // Installation share 0.18 times the first package's full weight 1.0, halved for two packages
    // (0.09), added to the installation start 0.8: 0.89, built in float steps so the value matches
    // where has() is given no tolerance.
    float share = 0.18f * 1.0f;
    share /= 2.0f;
    return 0.8f + share;
}

// Puts a version list onto the engine without the network.
void setVersions(InstallEngine &engine, const QStringList &versions)
{
    QBuffer buffer;
    // The XML is built from the given names and handed to the parser straight from memory,
    // bypassing checkForUpdates and its stored list.
    buffer.setData(support::versionListXml(versions));
    buffer.open(QIODevice::ReadOnly);
    engine.parseVersionList(&buffer);
}

// Each test starts with the published version list and no registration left from an earlier test
// or an aborted run.
class InstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before any test body writes its own list to the server.
        originalList_ = support::readFile(serverList());
        // Registry keys are cleared both before and after, so expectFullRegistration reads only
        // what this test wrote.
        support::deleteRegistryTree(UninstallKey);
        support::deleteRegistryTree(ProtocolKey);
    }
    void TearDown() override
    {
        support::writeFile(serverList(), originalList_);
        support::deleteRegistryTree(UninstallKey);
        support::deleteRegistryTree(ProtocolKey);
    }
    // Bytes of the served versions.xml as found at SetUp, written back unchanged by TearDown.
    QByteArray originalList_;
};

TEST_F(InstallTest, FullInstallIntoARootWithBlanksAndChinese)
{
    // The Shell work below (registration, desktop shortcut) runs inside this apartment; the test
    // stops if it could not be entered.
    const ComApartment apartment;
    ASSERT_TRUE(apartment.entered());
    // Both the parent folder and the root itself hold a blank and Chinese characters, so every
    // path the engine builds has to carry them through.
    const QString root = support::freshFolder(QStringLiteral("完整 安装")) + QStringLiteral("/目标 目录");
    support::RecordingObserver observer;
    InstallEngine engine(root, &observer);

    // A full check against the server's list of the fixture, whose choice installBest then acts
    // on.
    ASSERT_TRUE(engine.checkForUpdates(true));
    ASSERT_TRUE(engine.installBest(false));
    ASSERT_NE(engine.selectedVersion(), nullptr);
    // Of the published versions, installBest(false) is expected to settle on 1.0.2 here.
    EXPECT_EQ(engine.selectedVersion()->version(), QStringLiteral("1.0.2"));
    EXPECT_TRUE(engine.registerWithSystem(RegisterEverything));
    EXPECT_TRUE(engine.createDesktopShortcut());
    // No step of check, install, registration or shortcut reported a failure.
    EXPECT_FALSE(observer.hasFailure());

    // The reports of the whole job, on its progress scale.
    EXPECT_TRUE(observer.has(ReportStage::VersionCheck, ReportMessage::CheckingEnvironment, 0.01f));
    // Checking stays in the low part of the scale: environment 0.01, versions 0.02, manifest 0.05,
    // while installation runs from 0.8 to the finish at 0.99.
    EXPECT_TRUE(observer.has(ReportStage::VersionCheck, ReportMessage::CheckingVersions, 0.02f));
    EXPECT_TRUE(observer.has(ReportStage::VersionCheck, ReportMessage::FetchingManifest, 0.05f));
    EXPECT_TRUE(observer.has(ReportStage::Installation, ReportMessage::InstallingPackage,
                             QStringLiteral("runtime"), 0.8f));
    // Two packages share the installation's 0.18: the second starts half-way, at 0.89.
    EXPECT_TRUE(observer.has(ReportStage::Installation, ReportMessage::InstallingPackage,
                             QStringLiteral("main"), 0.89f, 1e-6f));
    // The finishing report comes after both packages, at 0.99.
    EXPECT_TRUE(observer.has(ReportStage::Installation, ReportMessage::FinishingInstall, 0.99f));

    // Every file arrived byte for byte, empty file and empty folder included.
    const QString source = sources() + QStringLiteral("/1.0.2");
    // A version is installed into a folder named exactly after it, below the root.
    const QString installed = root + QStringLiteral("/1.0.2");
    // The engine adds manifest.xml to what the sources hold; any other extra or missing entry
    // fails the comparison.
    QStringList expected = treeOf(source);
    expected.append(QStringLiteral("manifest.xml"));
    expected.sort();
    EXPECT_EQ(treeOf(installed), expected);
    // Folders are skipped here; they were already matched by the tree comparison.
    for (const QString &entry : treeOf(source)) {
        if (!QFileInfo(source + QLatin1Char('/') + entry).isFile())
            continue;
        EXPECT_EQ(support::readFile(installed + QLatin1Char('/') + entry),
                  support::readFile(source + QLatin1Char('/') + entry))
            << entry.toStdString();
    }
    // The stored manifest is the server's file unchanged.
    EXPECT_EQ(support::readFile(installed + QStringLiteral("/manifest.xml")),
              support::readFile(serverManifest(QStringLiteral("1.0.2"))));
    // The launcher at the root is the one from the selected version's sources, and neither
    // temporary launcher name is left behind.
    EXPECT_EQ(support::readFile(root + QStringLiteral("/Zindle.exe")),
              support::readFile(source + QStringLiteral("/Zindle.exe")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Zindle.exe.pending")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Zindle.exe.new")));

    // manifest.xml is written last: nothing of the version is newer.
    const QDateTime manifestTime = QFileInfo(installed + QStringLiteral("/manifest.xml")).lastModified();
    // Less-or-equal, not less: a file written in the same timestamp tick as the manifest still
    // passes.
    for (const QString &entry : treeOf(source)) {
        const QFileInfo info(installed + QLatin1Char('/') + entry);
        if (!info.isFile())
            continue;
        EXPECT_LE(info.lastModified(), manifestTime) << entry.toStdString();
    }
    // The root launcher is also placed before the manifest.
    EXPECT_LE(QFileInfo(root + QStringLiteral("/Zindle.exe")).lastModified(), manifestTime);

    // The registration, read back.
    const QString program = QDir::toNativeSeparators(root + QStringLiteral("/Zindle.exe"));
    // Native separators, since the registration stores Windows paths with backslashes.
    support::expectFullRegistration(program, QStringLiteral("1.0.2"));
    EXPECT_EQ(registeredProgram(), program);
    // The shortcut name is fixed by the engine; it is removed afterwards so the desktop carries
    // nothing into the next run.
    const QString shortcut = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) +
                             QStringLiteral("/Varorodi(Zindle).lnk");
    EXPECT_TRUE(QFileInfo(shortcut).isFile());
    QFile::remove(shortcut);
}

TEST_F(InstallTest, ConditionalVersionListChecks)
{
    const QString root = support::freshFolder(QStringLiteral("check"));
    const QString local = root + QStringLiteral("/versions.xml");
    // The server is made to offer one version, 1.0.1, so a result of "local" later can only come
    // from the local file.
    const QByteArray body = support::versionListXml({QStringLiteral("1.0.1")});
    support::writeFile(serverList(), body);

    // First run: no local file, no tag sent, 200 writes the tag line and the body.
    {
        // Each engine lives in its own scope and is gone before the stored file is inspected.
        InstallEngine engine(root);
        ASSERT_TRUE(engine.checkForUpdates(false));
        ASSERT_EQ(engine.versions().size(), 1);
    }
    const QByteArray first = support::readFile(local);
    // The stored file starts with one header line: "If-None-Match: ", a quoted tag with no quote,
    // CR or LF inside, then CRLF; e.g. "If-None-Match: \"abc\"\r\n" is 22 bytes long.
    const QRegularExpression tagLine(QStringLiteral("^If-None-Match: (\"[^\"\\r\\n]+\")\\r\\n"));
    // Latin-1 maps each byte to one character, so the captured length is also the byte offset
    // where the body starts.
    const QRegularExpressionMatch match = tagLine.match(QString::fromLatin1(first));
    ASSERT_TRUE(match.hasMatch()) << first.left(80).constData();
    // Everything after the tag line is the server's body byte for byte.
    EXPECT_EQ(first.mid(match.capturedLength()), body);
    EXPECT_EQ(loggedStatuses(QStringLiteral("/bin/versions.xml")).last(), QStringLiteral("200"));

    // The tag goes back with its quotes: 304, and the local file, changed here so that a reread
    // of the server's copy would show, is used as it is.
    const QByteArray changed =
        first.left(match.capturedLength()) + support::versionListXml({QStringLiteral("local")});
    // The tag line is kept while the body names a version the server never offered.
    support::writeFile(local, changed);
    {
        InstallEngine engine(root);
        ASSERT_TRUE(engine.checkForUpdates(false));
        ASSERT_EQ(engine.versions().size(), 1);
        // "local" proves the engine used the stored body on 304 rather than reading the server's.
        EXPECT_EQ(engine.versions().first().version(), QStringLiteral("local"));
    }
    // A matching tag, sent back with its quotes, got a 304.
    EXPECT_EQ(loggedStatuses(QStringLiteral("/bin/versions.xml")).last(), QStringLiteral("304"));
    EXPECT_EQ(support::readFile(local), changed);

    // A local list without a tag line sends no tag: 200, and the file is replaced.
    support::writeFile(local, support::versionListXml({QStringLiteral("untagged")}));
    {
        // Without a tag line the request is unconditional, and the served 1.0.1 replaces the
        // untagged list.
        InstallEngine engine(root);
        ASSERT_TRUE(engine.checkForUpdates(false));
        EXPECT_EQ(engine.versions().first().version(), QStringLiteral("1.0.1"));
    }
    EXPECT_EQ(loggedStatuses(QStringLiteral("/bin/versions.xml")).last(), QStringLiteral("200"));

    // 404: reported, the local file untouched, the engine without versions.
    const QByteArray before = support::readFile(local);
    QFile::remove(serverList());
    {
        support::RecordingObserver observer;
        InstallEngine engine(root, &observer);
        // The cached list loads, so the engine has versions before the check.
        ASSERT_TRUE(engine.loadCachedVersions());
        EXPECT_FALSE(engine.checkForUpdates(false));
        EXPECT_TRUE(observer.has(ReportStage::VersionCheck, Failure::VersionListNotFetched, 0.02f));
        // The failure is the last report, and it carries the HTTP status, a curl code of 0 (the
        // transfer itself succeeded) and the requested path.
        const support::Report failure = observer.reports().back();
        EXPECT_EQ(failure.failure.httpStatus, 404);
        EXPECT_EQ(failure.failure.curlCode, 0);
        EXPECT_TRUE(failure.failure.path.endsWith(QStringLiteral("/bin/versions.xml")))
            << failure.failure.path.toStdString();
        // A failed check leaves no versions in the engine, including those loaded from the cache
        // just before.
        EXPECT_TRUE(engine.versions().isEmpty());
    }
    EXPECT_EQ(loggedStatuses(QStringLiteral("/bin/versions.xml")).last(), QStringLiteral("404"));
    // The 404 did not touch the stored list.
    EXPECT_EQ(support::readFile(local), before);

    // A list that names no version: false without a report of its own.
    support::writeFile(serverList(), "<Versions/>");
    {
        // A well-formed list without any Version element is a negative result, not a reported
        // failure.
        support::RecordingObserver observer;
        InstallEngine engine(root, &observer);
        EXPECT_FALSE(engine.checkForUpdates(false));
        EXPECT_FALSE(observer.hasFailure());
    }
}

// A version list from the server that is cut off, malformed or larger than any list should be
// is not stored: the check fails and the local list stays as it was.
TEST_F(InstallTest, VersionListThatDoesNotParseToItsEndIsNotStored)
{
    // Each case below is served in turn; none may replace the stored list.
    const QString root = support::freshFolder(QStringLiteral("cut-list"));
    const QString local = root + QStringLiteral("/versions.xml");
    const QByteArray complete = support::versionListXml({QStringLiteral("1.0.1"), QStringLiteral("1.0.2")});
    // Blanks between the elements keep this XML well formed, so only its size makes it
    // unacceptable.
    QByteArray huge = "<Versions>";
    huge += QByteArray(100 * 1024 * 1024, ' ');
    huge += "<Version version=\"1.0.1\"/></Versions>";
    // The copies made with QByteArray(complete) keep replace() from changing complete itself for
    // the later cases.
    const struct
    {
        const char *what;
        QByteArray list;
    } cases[] = {
        {"cut off in the middle", complete.left(complete.size() / 2)},
        {"cut off in a Version element", complete.left(complete.indexOf("1.0.2"))},
        {"malformed after the first version",
         QByteArray(complete).replace("<Version version=\"1.0.2\"", "<<")},
        {"a list of 100 MiB", huge},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The stored list carries the tag "stale", which the server's copy does not have, so every
        // case is answered with its body.
        support::writeFile(local, "If-None-Match: \"stale\"\r\n" +
                                      support::versionListXml({QStringLiteral("mine")}));
        // Read back after writing, so the comparison below covers the exact bytes on disk.
        const QByteArray before = support::readFile(local);
        support::writeFile(serverList(), c.list);
        support::RecordingObserver observer;
        InstallEngine engine(root, &observer);
        EXPECT_FALSE(engine.checkForUpdates(false));
        // Either failure code passes, as long as it is reported in the version check at 0.02.
        EXPECT_TRUE(observer.has(ReportStage::VersionCheck, Failure::VersionListMalformed, 0.02f) ||
                    observer.has(ReportStage::VersionCheck, Failure::VersionListNotFetched, 0.02f));
        // The local list, tag line included, is unchanged byte for byte.
        EXPECT_EQ(support::readFile(local), before);
    }
}

// A manifest cut off after some of its packages is rejected as a whole.
TEST_F(InstallTest, CutManifestIsRejected)
{
    // The engine's root lies one level below the fresh folder.
    const QString root = support::freshFolder(QStringLiteral("cut-manifest")) + QStringLiteral("/root");
    const QByteArray good = support::readFile(serverManifest(QStringLiteral("1.0.1")));
    ASSERT_FALSE(good.isEmpty());
    // Everything from the last "</" on is dropped, so the manifest lacks only its closing tag.
    support::writeFile(serverManifest(QStringLiteral("cut-manifest")), good.left(good.lastIndexOf("</")));
    support::RecordingObserver observer;
    InstallEngine engine(root, &observer);
    // The only listed version is the cut one, so no other candidate can make installBest succeed.
    setVersions(engine, {QStringLiteral("cut-manifest")});
    EXPECT_FALSE(engine.installBest(false));
    EXPECT_TRUE(observer.has(ReportStage::VersionCheck, Failure::ManifestRejected, 0.05f));
    // The rejected manifest is not stored, so the version does not count as installed.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/cut-manifest/manifest.xml")));
    // The served manifest is removed so later tests see no such file on the server.
    QFile::remove(serverManifest(QStringLiteral("cut-manifest")));
}

// A version and a package whose names hold blanks, "#", "%" and Chinese characters are fetched
// and installed like any other.
TEST_F(InstallTest, NamesThatNeedEncodingInstall)
{
    const QString root = support::freshFolder(QStringLiteral("names")) + QStringLiteral("/root");
    // In a URL a blank and Chinese characters must be percent-encoded, "#" would otherwise start a
    // fragment and "%" an escape, so each appears in the version or its package name.
    const QString version = QStringLiteral("2.0 测试#1");
    support::RecordingObserver observer;
    InstallEngine engine(root, &observer);
    setVersions(engine, {version});
    ASSERT_TRUE(engine.installBest(false));
    EXPECT_FALSE(observer.hasFailure());
    // The version folder on disk carries the name unencoded.
    EXPECT_EQ(support::readFile(root + QLatin1Char('/') + version + QStringLiteral("/client.dll")),
              support::readFile(sources() + QLatin1Char('/') + version + QStringLiteral("/client.dll")));
    EXPECT_TRUE(QFileInfo::exists(root + QLatin1Char('/') + version + QStringLiteral("/manifest.xml")));
    ASSERT_NE(engine.selectedVersion(), nullptr);
    QStringList names;
    // The names come from the manifest the engine parsed, so the package name has to reach it
    // intact as well.
    for (const PackageInfo &package : engine.selectedVersion()->packages())
        names.append(package.name);
    // The failure message lists every package name that was found.
    EXPECT_TRUE(names.contains(QStringLiteral("数据 包%1"))) << names.join(QLatin1Char(',')).toStdString();
}

TEST_F(InstallTest, CheckFailuresBeforeTheTransfer)
{
    // The root lies below a file: it cannot be created, and without elevation nothing else is tried.
    const QString base = support::freshFolder(QStringLiteral("no root"));
    // "a file" is a regular file, so "a file/root" can never become a folder.
    support::writeFile(base + QStringLiteral("/a file"), "x");
    {
        support::RecordingObserver observer;
        InstallEngine engine(base + QStringLiteral("/a file/root"), &observer);
        EXPECT_FALSE(engine.checkForUpdates(false));
        // The check fails at the environment step (0.01) and never reaches the version step at
        // 0.02.
        EXPECT_TRUE(observer.has(ReportStage::VersionCheck, Failure::RootNotCreated, 0.01f));
        EXPECT_FALSE(observer.has(ReportStage::VersionCheck, ReportMessage::CheckingVersions, 0.02f));
    }
    // versions.xml that cannot be opened for writing (it is a folder).
    QDir().mkpath(base + QStringLiteral("/root/versions.xml"));
    {
        // The root now exists, so the check gets as far as storing the list and fails there at
        // 0.02.
        support::RecordingObserver observer;
        InstallEngine engine(base + QStringLiteral("/root"), &observer);
        EXPECT_FALSE(engine.checkForUpdates(false));
        EXPECT_TRUE(observer.has(ReportStage::VersionCheck, Failure::VersionFileNotOpened, 0.02f));
    }
}

TEST_F(InstallTest, AVersionListThatCannotBeStoredLeavesThePreviousOne)
{
    const QString root = support::freshFolder(QStringLiteral("list kept"));
    const QString local = root + QStringLiteral("/versions.xml");
    // The old tag does not match the server's copy, so the server answers 200 with the two-version
    // list.
    const QByteArray previous =
        "If-None-Match: \"an old tag\"\r\n" + support::versionListXml({QStringLiteral("1.0.1")});
    support::writeFile(local, previous);
    support::writeFile(serverList(),
                       support::versionListXml({QStringLiteral("1.0.2"), QStringLiteral("1.0.1")}));

    // The new list cannot be written (its temporary name is taken by a folder): reported, and
    // the previous list is still there, tag line and all, for the launcher and the next run.
    QDir().mkpath(local + QStringLiteral(".new"));
    {
        // The download works; storing fails because the temporary name is a folder.
        support::RecordingObserver observer;
        InstallEngine engine(root, &observer);
        EXPECT_FALSE(engine.checkForUpdates(false));
        EXPECT_TRUE(observer.has(ReportStage::VersionCheck, Failure::VersionListNotStored, 0.02f));
    }
    // The 200 shows the transfer itself went through; only the storing failed.
    EXPECT_EQ(loggedStatuses(QStringLiteral("/bin/versions.xml")).last(), QStringLiteral("200"));
    EXPECT_EQ(support::readFile(local), previous);
    // A separate engine still reads the previous list from the cache.
    InstallEngine cached(root);
    ASSERT_TRUE(cached.loadCachedVersions());
    EXPECT_EQ(cached.versions().first().version(), QStringLiteral("1.0.1"));

    // Once it can be written, the new list replaces the old one whole.
    QDir().rmdir(local + QStringLiteral(".new"));
    {
        // rmdir succeeded because the blocking folder was empty.
        InstallEngine engine(root);
        ASSERT_TRUE(engine.checkForUpdates(false));
        EXPECT_EQ(engine.versions().first().version(), QStringLiteral("1.0.2"));
    }
    // The stored file is a tag line followed by exactly the served body, and the temporary file is
    // gone after the rename.
    EXPECT_TRUE(support::readFile(local).endsWith(support::readFile(serverList())));
    EXPECT_FALSE(QFileInfo::exists(local + QStringLiteral(".new")));
}

TEST_F(InstallTest, AnInterruptedReinstallNoLongerCountsAsInstalled)
{
    const QString root = support::freshFolder(QStringLiteral("reinstall"));
    {
        InstallEngine engine(root);
        setVersions(engine, {QStringLiteral("1.0.1")});
        ASSERT_TRUE(engine.installBest(false));
    }
    // loadManifest on a ClientVersion for this root is how these tests decide whether a version
    // counts as installed.
    ClientVersion installed(QDir(root), nullptr, QStringLiteral("1.0.1"), QString());
    ASSERT_TRUE(installed.loadManifest());

    // A file of the version cannot be replaced this time (a folder took its place), so the
    // re-installation stops half way: the version must not count as installed with mixed files.
    const QString blocked = root + QStringLiteral("/1.0.1/sub dir/readme.txt");
    // The file is replaced by a folder that is not empty, so writing the file under that name
    // cannot succeed.
    ASSERT_TRUE(QFile::remove(blocked));
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/in the way")));
    ASSERT_TRUE(installed.loadManifest()) << "the entry module is still there";
    {
        support::RecordingObserver observer;
        InstallEngine engine(root, &observer);
        setVersions(engine, {QStringLiteral("1.0.1")});
        EXPECT_FALSE(engine.installBest(false));
        // The test does not depend on which package holds readme.txt: either "runtime" at 0.8 or
        // "main" at the second package's start passes.
        EXPECT_TRUE(observer.has(ReportStage::Installation, Failure::PackageNotExtracted,
                                 QStringLiteral("runtime"), 0.8f) ||
                    observer.has(ReportStage::Installation, Failure::PackageNotExtracted,
                                 QStringLiteral("main"), second()))
            << "a package failed";
    }
    // The first install's manifest is gone after the failed run, so the half-replaced version
    // stops counting as installed.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/1.0.1/manifest.xml")));
    EXPECT_FALSE(installed.loadManifest());

    // The next run installs it again completely.
    QDir(blocked).removeRecursively();
    {
        // The blocking folder is removed first, and a plain run then restores the version.
        InstallEngine engine(root);
        setVersions(engine, {QStringLiteral("1.0.1")});
        EXPECT_TRUE(engine.installBest(false));
    }
    EXPECT_TRUE(installed.loadManifest());
    // The blocked file is written again with its source content.
    EXPECT_EQ(support::readFile(blocked),
              support::readFile(sources() + QStringLiteral("/1.0.1/sub dir/readme.txt")));
    // No temporary manifest name is left once the real one is written.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/1.0.1/manifest.xml.new")));
}

TEST_F(InstallTest, ALauncherThatCannotBePlacedFailsTheVersionByName)
{
    const QString root = support::freshFolder(QStringLiteral("no launcher"));
    // The launcher's temporary copy cannot be made: a folder holds its name.
    QDir().mkpath(root + QStringLiteral("/Zindle.exe.new"));
    // The observer lives outside the engine's scope, so its reports can be read after the engine
    // is gone.
    support::RecordingObserver observer;
    {
        InstallEngine engine(root, &observer);
        setVersions(engine, {QStringLiteral("1.0.1")});
        EXPECT_FALSE(engine.installBest(false));
    }
    // The launcher failure is the last report, filed at 0.99 under the version's name.
    EXPECT_EQ(observer.reports().back().failure.code, Failure::LauncherNotPlaced);
    EXPECT_TRUE(
        observer.has(ReportStage::Installation, Failure::LauncherNotPlaced, QStringLiteral("1.0.1"), 0.99f));
    // Even with its packages extracted, the version does not count as installed when the launcher
    // could not be placed.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/1.0.1/manifest.xml")));
    EXPECT_FALSE(ClientVersion(QDir(root), nullptr, QStringLiteral("1.0.1"), QString()).loadManifest());
}

TEST_F(InstallTest, LeftoversOfAnInterruptedRunAreCleanedUp)
{
    const QString root = support::freshFolder(QStringLiteral("leftovers"));
    // Three leftovers: a partial launcher and a partial list under their temporary names, and an
    // extraction folder inside the version folder.
    support::writeFile(root + QStringLiteral("/Zindle.exe.new"), "half a launcher");
    support::writeFile(root + QStringLiteral("/versions.xml.new"), "half a list");
    support::writeFile(root + QStringLiteral("/1.0.1/.zindle-extract-AbC123/0"), "half a file");
    support::writeFile(serverList(), support::versionListXml({QStringLiteral("1.0.1")}));
    {
        InstallEngine engine(root);
        // A network check and install run over the leftovers.
        ASSERT_TRUE(engine.checkForUpdates(false));
        ASSERT_TRUE(engine.installBest(false));
    }
    QStringList expected = treeOf(sources() + QStringLiteral("/1.0.1"));
    expected.append(QStringLiteral("manifest.xml"));
    expected.sort();
    // Since treeOf lists hidden entries, this proves the extraction folder is gone from the
    // version folder.
    EXPECT_EQ(treeOf(root + QStringLiteral("/1.0.1")), expected);
    // Files only, hidden and system ones included: the root must hold just the launcher and the
    // list, with no temporary file left.
    QStringList rootFiles = QDir(root).entryList(QDir::Files | QDir::Hidden | QDir::System);
    rootFiles.sort();
    EXPECT_EQ(rootFiles, QStringList({QStringLiteral("Zindle.exe"), QStringLiteral("versions.xml")}));
}

TEST_F(InstallTest, InstallBestChoosesCandidatesInOrder)
{
    // One run of installBest over a given list, with its expected return value, selection and
    // number of fetches of the missing manifest.
    struct Case
    {
        const char *label;
        QStringList versions;
        bool updateOnly;
        bool result;
        const char *selected; // nullptr: none
        // Counted from the access log over the installBest call only.
        int manifestFetchesOfMissing;
    };
    // No manifest exists on the server under this name, so each attempt at it fails with
    // ManifestNotFetched.
    const QString missing = QStringLiteral("missing-version");
    // A trailing "*" marks what the labels call a prefetch version; in the first case the plain
    // 1.0.1 listed first is passed over for 1.0.2*, in the third the single prefetch entry is
    // fetched twice, and in the last, update mode stops at the failing first entry and keeps it
    // selected.
    const Case cases[] = {
        {"two prefetch versions, the first fails",
         {QStringLiteral("1.0.1"), missing + QLatin1Char('*'), QStringLiteral("1.0.2*")},
         false,
         true,
         "1.0.2",
         1},
        {"every candidate fails",
         {missing, QStringLiteral("missing-version-too*")},
         false,
         false,
         nullptr,
         1},
        {"the first listed prefetch version is tried twice",
         {missing + QLatin1Char('*')},
         false,
         false,
         nullptr,
         2},
        {"update mode, failing pipeline stays selected",
         {missing, QStringLiteral("1.0.2")},
         true,
         false,
         "missing-version",
         1},
    };
    for (const Case &c : cases) {
        // Each case gets a fresh root, so nothing installed by one case is found by the next.
        const QString root = support::freshFolder(QStringLiteral("best"));
        support::RecordingObserver observer;
        InstallEngine engine(root, &observer);
        setVersions(engine, c.versions);
        // The access log grows over the whole run, so only the difference from this count belongs
        // to this case.
        const int fetchesBefore =
            loggedStatuses(QStringLiteral("/bin/manifest/") + missing + QStringLiteral(".xml")).size();
        EXPECT_EQ(engine.installBest(c.updateOnly), c.result) << c.label;
        if (c.selected) {
            ASSERT_NE(engine.selectedVersion(), nullptr) << c.label;
            EXPECT_EQ(engine.selectedVersion()->version(), QLatin1String(c.selected)) << c.label;
        } else {
            EXPECT_EQ(engine.selectedVersion(), nullptr) << c.label;
        }
        EXPECT_EQ(loggedStatuses(QStringLiteral("/bin/manifest/") + missing + QStringLiteral(".xml")).size() -
                      fetchesBefore,
                  c.manifestFetchesOfMissing)
            << c.label;
        // Every case, including the successful one, reports the missing manifest at 0.05.
        EXPECT_TRUE(observer.has(ReportStage::VersionCheck, Failure::ManifestNotFetched, 0.05f)) << c.label;
    }
}

TEST_F(InstallTest, UpdateModeWithTheCandidateInstalledFetchesNothing)
{
    const QString root = support::freshFolder(QStringLiteral("update"));
    {
        InstallEngine engine(root);
        setVersions(engine, {QStringLiteral("1.0.1")});
        // 1.0.1 is installed first so that update mode finds it already in place.
        ASSERT_TRUE(engine.installBest(false));
    }
    // Manifest requests for 1.0.1 so far; update mode must not add any.
    const int fetches = loggedStatuses(QStringLiteral("/bin/manifest/1.0.1.xml")).size();
    InstallEngine engine(root);
    setVersions(engine, {QStringLiteral("1.0.2"), QStringLiteral("1.0.1*")});
    // In update mode 1.0.1 is selected and the call returns false, while 1.0.2, listed first, is
    // neither fetched nor given a folder.
    EXPECT_FALSE(engine.installBest(true));
    ASSERT_NE(engine.selectedVersion(), nullptr);
    EXPECT_EQ(engine.selectedVersion()->version(), QStringLiteral("1.0.1"));
    EXPECT_EQ(loggedStatuses(QStringLiteral("/bin/manifest/1.0.1.xml")).size(), fetches);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/1.0.2")));
}

TEST_F(InstallTest, EscapingManifestNamesAreRejectedAndNothingIsWritten)
{
    // The root lies one level below the fresh folder, so an escape of one level would land in the
    // fresh folder itself.
    const QString root = support::freshFolder(QStringLiteral("evil")) + QStringLiteral("/root");
    // evilName carries the last eight characters of the fresh folder's name.
    const QString tag = QFileInfo(QFileInfo(root).path()).fileName().right(8);
    const QByteArray good = support::readFile(serverManifest(QStringLiteral("1.0.1")));
    const QString evilName = QStringLiteral("evil-") + tag;
    // Two levels up from wherever the package name is joined to a folder.
    const QString escapedPackage = QStringLiteral("../../") + evilName;
    struct Case
    {
        const char *label;
        QByteArray manifest;
    };
    // One escape each through the package name, the package version (with backslashes), a relative
    // entry file and an absolute entry file.
    const Case cases[] = {
        {"package name",
         support::manifestXml(
             {{escapedPackage, QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("00")}},
             QStringLiteral("client.dll"), QStringLiteral("zindleClientMain"))},
        {"package version",
         support::manifestXml({{evilName, QStringLiteral("..\\..\\..\\") + evilName, QStringLiteral("1"),
                                QStringLiteral("00")}},
                              QStringLiteral("client.dll"), QStringLiteral("zindleClientMain"))},
        {"entry file", QByteArray(good).replace("file=\"client.dll\"", "file=\"..\\..\\client.dll\"")},
        {"absolute entry file",
         QByteArray(good).replace("file=\"client.dll\"", "file=\"C:\\windows\\client.dll\"")},
    };
    for (const Case &c : cases) {
        // The same served manifest name is rewritten for each case.
        support::writeFile(serverManifest(QStringLiteral("evil-manifest")), c.manifest);
        support::RecordingObserver observer;
        InstallEngine engine(root, &observer);
        setVersions(engine, {QStringLiteral("evil-manifest")});
        EXPECT_FALSE(engine.installBest(false)) << c.label;
        // Each is refused while the manifest is checked (0.05), before any transfer.
        EXPECT_TRUE(observer.has(ReportStage::VersionCheck, Failure::ManifestRejected, 0.05f)) << c.label;
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/evil-manifest/manifest.xml"))) << c.label;
        // Every place an escape could land is checked: the root's parent, the packages folder and
        // the data folder itself, and the data folder's parent.
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(root).path() + QStringLiteral("/client.dll"))) << c.label;
        EXPECT_FALSE(QFileInfo::exists(dataDirectory() + QStringLiteral("/packages/") + evilName)) << c.label;
        EXPECT_FALSE(QFileInfo::exists(dataDirectory() + QLatin1Char('/') + evilName)) << c.label;
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(dataDirectory()).path() + QLatin1Char('/') + evilName))
            << c.label;
    }
    // The served manifest is removed so later tests see no such file on the server.
    QFile::remove(serverManifest(QStringLiteral("evil-manifest")));
}

TEST_F(InstallTest, NewLauncherWaitsAsPendingWhileTheOldOneRunsAndIsSwappedAtTheNextStart)
{
    const QString root = support::freshFolder(QStringLiteral("swap"));
    // Report and release files lie next to the root, not inside it, so they do not count as
    // entries of the root and carry the root's folder name.
    const QString reportOne =
        root + QStringLiteral("/../first client ") + QFileInfo(root).fileName() + QStringLiteral(".txt");
    const QString reportTwo =
        root + QStringLiteral("/../second client ") + QFileInfo(root).fileName() + QStringLiteral(".txt");
    const QString release = root + QStringLiteral("/../release ") + QFileInfo(root).fileName();
    {
        // 1.0.1, with its launcher, is installed before anything runs.
        InstallEngine engine(root);
        support::writeFile(serverList(), support::versionListXml({QStringLiteral("1.0.1")}));
        ASSERT_TRUE(engine.checkForUpdates(false));
        ASSERT_TRUE(engine.installBest(false));
    }
    const QByteArray oldLauncher = support::readFile(sources() + QStringLiteral("/1.0.1/Zindle.exe"));
    const QByteArray newLauncher = support::readFile(sources() + QStringLiteral("/1.0.2/Zindle.exe"));
    // The launcher in place is 1.0.1's, the one that is about to run.
    ASSERT_EQ(support::readFile(root + QStringLiteral("/Zindle.exe")), oldLauncher);

    // The installed launcher runs its client, which waits.
    support::setVariable("ZINDLE_CLIENT_REPORT", QDir::toNativeSeparators(reportOne));
    // Set in this process before the launch, so the started launcher and its client see them:
    // where to report, which file to wait for, and the exit code to return.
    support::setVariable("ZINDLE_CLIENT_HOLD", QDir::toNativeSeparators(release));
    support::setVariable("ZINDLE_CLIENT_EXIT", QStringLiteral("3"));
    // Quoted so that a blank in the path cannot split the command.
    const QString launcher =
        QLatin1Char('"') + QDir::toNativeSeparators(root + QStringLiteral("/Zindle.exe")) + QLatin1Char('"');
    const support::ChildProcess running = support::startCommand(launcher);
    ASSERT_TRUE(running);
    // The report appearing shows the client is running and now waits for the release file.
    ASSERT_TRUE(support::waitForFile(reportOne, 30000));

    {
        // 1.0.2 is installed while the old launcher still runs from the root.
        InstallEngine engine(root);
        support::writeFile(serverList(),
                           support::versionListXml({QStringLiteral("1.0.2"), QStringLiteral("1.0.1")}));
        ASSERT_TRUE(engine.checkForUpdates(false));
        // The install succeeds even though the root launcher cannot be replaced now.
        EXPECT_TRUE(engine.installBest(false));
    }
    // The running launcher is left as it is; the new one waits under the pending name and the
    // version itself is complete.
    EXPECT_EQ(support::readFile(root + QStringLiteral("/Zindle.exe")), oldLauncher);
    EXPECT_EQ(support::readFile(root + QStringLiteral("/Zindle.exe.pending")), newLauncher);
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/1.0.2/manifest.xml")));

    // Writing the release file lets the waiting client end.
    support::writeFile(release, "go");
    const int code = running.wait(30000);
    // NoExitCode means no exit code came within the 30 seconds.
    ASSERT_NE(code, support::NoExitCode);
    EXPECT_EQ(code, 3) << "the client's return value is the exit code";

    // The next plain start hands over: the temporary copy swaps the files and starts the new
    // launcher, which runs the client of the first listed version.
    support::setVariable("ZINDLE_CLIENT_REPORT", QDir::toNativeSeparators(reportTwo));
    // The second client must not wait; ZINDLE_CLIENT_EXIT is still 3, yet the command is expected
    // to return 0.
    support::unsetVariable("ZINDLE_CLIENT_HOLD");
    EXPECT_EQ(support::runCommand(launcher), 0);
    ASSERT_TRUE(support::waitForFile(reportTwo, 30000));
    // After the start the pending launcher has taken the root name, and its temporary name is
    // gone.
    EXPECT_EQ(support::readFile(root + QStringLiteral("/Zindle.exe")), newLauncher);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Zindle.exe.pending")));
    // The module in the report is compared case-insensitively, as Windows paths are.
    EXPECT_TRUE(
        QDir::fromNativeSeparators(support::readClientReport(reportTwo).value(QStringLiteral("module")))
            .endsWith(QStringLiteral("/1.0.2/client.dll"), Qt::CaseInsensitive));
    // Cleared so that no later test starts a client with these settings.
    support::unsetVariable("ZINDLE_CLIENT_REPORT");
    support::unsetVariable("ZINDLE_CLIENT_EXIT");
}

TEST_F(InstallTest, AFullDiskFailsThePackageAndTheNextRunInstallsCleanly)
{
    // A separate small volume, so that filling it does not touch the disk the other tests use.
    const QString disk =
        QStringLiteral("Z:") + qEnvironmentVariable("ZINDLE_TEST_STATE") + QStringLiteral("/small-disk");
    const QString bigSource = sources() + QStringLiteral("/big");
    // The fixture mounted a tmpfs there; without it there is no small disk to fill.
    ULARGE_INTEGER available{}, total{};
    // Skipped when the volume cannot be queried or is larger than 256 MiB.
    if (!::GetDiskFreeSpaceExW(QDir::toNativeSeparators(disk).toStdWString().c_str(), &available, &total,
                               nullptr) ||
        total.QuadPart > 256ull * 1024 * 1024)
        GTEST_SKIP() << "no small disk at " << disk.toStdString();

    // Anything an earlier run left on this volume is removed first.
    const QString root = disk + QStringLiteral("/根 目录");
    QDir(root).removeRecursively();
    // Leave less room than the version needs.
    const QString filler = disk + QStringLiteral("/filler.bin");
    {
        // 64 KiB blocks of zeros are appended until less than 1 MiB is free or a write comes up
        // short; flushing after each block lets the next free-space query see it.
        QFile file(filler);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, '\0');
        while (true) {
            ::GetDiskFreeSpaceExW(QDir::toNativeSeparators(disk).toStdWString().c_str(), &available, nullptr,
                                  nullptr);
            if (available.QuadPart < 1024 * 1024 || file.write(block) != block.size())
                break;
            file.flush();
        }
    }

    // The package unpacks to more than the disk has free: refused before anything is written,
    // with a record that names the folder on the full volume.
    const QString versionFolder = root + QStringLiteral("/big");
    // Runs one install of "big" and collects the failures reported in the installation stage; the
    // engine is destroyed before the reports are read.
    const auto installFails = [&](std::vector<support::Report> *failures) {
        support::RecordingObserver observer;
        {
            InstallEngine engine(root, &observer);
            setVersions(engine, {QStringLiteral("big")});
            EXPECT_FALSE(engine.installBest(false));
        }
        for (const support::Report &r : observer.reports()) {
            if (r.stage == ReportStage::Installation && r.isFailure())
                failures->push_back(r);
        }
    };
    std::vector<support::Report> refused;
    installFails(&refused);
    // Exactly one installation failure: the refusal, and no failure for files.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused.front().failure.code, Failure::VolumeTooSmall);
    // The record names the volume: the root that holds the version folder.
    const QString volume = QDir::cleanPath(refused.front().failure.path);
    EXPECT_FALSE(volume.isEmpty());
    EXPECT_TRUE(QDir::cleanPath(versionFolder).startsWith(volume, Qt::CaseInsensitive)) << qPrintable(volume);
    EXPECT_NE(QDir::cleanPath(versionFolder), volume);
    // The large file of the package does not exist, so the refusal came before any file was
    // written.
    EXPECT_FALSE(QFileInfo::exists(versionFolder + QStringLiteral("/sub dir/large.bin")))
        << "nothing of the refused package is written";

    // A disk that fills up while the files are written (the check of the free space left out):
    // the record carries the system's error of the write that failed.
    support::setVariable("ZINDLE_FAULT_REFUSE", QStringLiteral("volume-free-space"));
    // Collected in a vector of its own, separate from the refusal above.
    std::vector<support::Report> full;
    installFails(&full);
    // Unset right away, so the steps below check the free space again.
    support::unsetVariable("ZINDLE_FAULT_REFUSE");
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full.front().failure.code, Failure::PackageNotExtracted);
    // The Win32 error of the failed write is passed on in the report unchanged.
    EXPECT_EQ(full.front().failure.systemError, uint32_t(ERROR_DISK_FULL));
    // Built once here and asked again at the end, after the successful run.
    ClientVersion big(QDir(root), nullptr, QStringLiteral("big"), QString());
    EXPECT_FALSE(big.loadManifest()) << "no version counts as installed";
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/big/manifest.xml")));

    // A version list that no longer fits on the disk leaves the previous one whole.
    const QString local = root + QStringLiteral("/versions.xml");
    // Written directly, without a tag line, so the request is unconditional and the server returns
    // its body.
    const QByteArray previous = support::versionListXml({QStringLiteral("big")});
    ASSERT_TRUE(support::writeFile(local, previous));
    // The same single version plus a 3 MiB comment: it still parses, but no longer fits in the
    // less than 1 MiB left free.
    support::writeFile(serverList(), support::versionListXml({QStringLiteral("big")}) + "<!--" +
                                         QByteArray(3 * 1024 * 1024, 'x') + "-->\n");
    {
        support::RecordingObserver listObserver;
        InstallEngine engine(root, &listObserver);
        EXPECT_FALSE(engine.checkForUpdates(false));
        EXPECT_TRUE(listObserver.has(ReportStage::VersionCheck, Failure::VersionListNotStored, 0.02f));
    }
    // The previous list is intact and no partial temporary list stays on the disk.
    EXPECT_EQ(support::readFile(local), previous);
    EXPECT_FALSE(QFileInfo::exists(local + QStringLiteral(".new")));

    // Room again: the next run installs over whatever the failed one left.
    QFile::remove(filler);
    {
        // With the filler gone the same install succeeds over the files the failed runs left.
        InstallEngine engine(root);
        setVersions(engine, {QStringLiteral("big")});
        EXPECT_TRUE(engine.installBest(false));
    }
    // The big file now matches its source.
    EXPECT_TRUE(big.loadManifest());
    EXPECT_EQ(support::readFile(root + QStringLiteral("/big/sub dir/large.bin")),
              support::readFile(bigSource + QStringLiteral("/sub dir/large.bin")));
    // The volume is emptied for the next run.
    QDir(root).removeRecursively();
}

// Runs last: a build without channel keys asked for no signature in any test above.
TEST_F(InstallTest, ABuildWithoutKeysNeverAsksForASignature)
{
    // Read from the same access log the other tests consulted; its lines hold exactly three
    // fields.
    const QList<QByteArray> lines =
        support::readFile(qEnvironmentVariable("ZINDLE_TEST_ACCESS_LOG")).split('\n');
    int siteRequests = 0;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        // Only requests to this test's own site count.
        if (fields.size() != 3 || !fields[1].startsWith("/install-site/"))
            continue;
        ++siteRequests;
        EXPECT_FALSE(fields[1].endsWith(".sig")) << line.constData();
    }
    // At least one request must have been seen, or the check above proved nothing.
    EXPECT_GT(siteRequests, 0);
}

} // namespace

// Each of the three URLs gets "/install-site" appended before any test runs, so every engine in
// this program talks only to this test's site.
int main(int argc, char **argv)
{
    // This test's own site on the loopback servers (read once by endpoints()).
    for (const char *name : {"ZINDLE_UPDATE_URL", "ZINDLE_COMPONENT_URL", "ZINDLE_PACKAGE_URL"})
        qputenv(name, qgetenv(name) + "/install-site");
    ::testing::InitGoogleTest(&argc, argv);
    // Tests run in the order they are defined here, which is why the signature check comes after
    // every download.
    return RUN_ALL_TESTS();
}
