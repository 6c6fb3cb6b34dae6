// The signed channel against the loopback nginx, in a test build given the fixture's key through
// ZINDLE_TEST_CHANNEL_KEYS: a signed site installs and its list is kept with its signature; a
// list or a manifest changed by one byte, signed by another key, without its .sig, or (the list)
// older than the one accepted, and a package whose SHA-256 or size disagrees with the signed
// manifest while its MD5 matches, are each refused with the failed step's own report, nothing
// installed or changed, and the precise cause in the diagnostic trail.
//
// The site "signed-site" and the variants swapped into it come from make_signed_site.py (fixture
// "published_clients"): the site's documents are signed at time 2000, an older list at 1000.
#include "engine/install_engine.h"
#include "support/files.h"
#include "support/installations.h"
#include "support/recording_observer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

QString site()
{
    return qEnvironmentVariable("ZINDLE_TEST_WWW") + QStringLiteral("/signed-site");
}

QString variant(const QString &name)
{
    return QStringLiteral("Z:") + qEnvironmentVariable("ZINDLE_TEST_STATE") + QStringLiteral("/signed/") +
           name;
}

QString trailPath()
{
    return QStringLiteral("Z:") + qEnvironmentVariable("ZINDLE_TEST_STATE") +
           QStringLiteral("/signed-trail.log");
}

const QString List = QStringLiteral("/bin/versions.xml");
const QString ListSignature = QStringLiteral("/bin/versions.xml.sig");
const QString Manifest = QStringLiteral("/bin/manifest/1.0.1.xml");
const QString ManifestSignature = QStringLiteral("/bin/manifest/1.0.1.xml.sig");

// The requests nginx logged for a path of the signed site, as their statuses, in order.
QStringList loggedStatuses(const QString &path)
{
    QStringList statuses;
    const QList<QByteArray> lines =
        support::readFile(qEnvironmentVariable("ZINDLE_TEST_ACCESS_LOG")).split('\n');
    const QByteArray wanted = (QStringLiteral("/signed-site") + path).toUtf8();
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3 && fields[1] == wanted)
            statuses.append(QString::fromLatin1(fields[2]));
    }
    return statuses;
}

// The document with the character after the first `marker` changed: still well-formed, one byte
// different.
QByteArray flipOneByte(QByteArray document, const QByteArray &marker)
{
    const int at = document.indexOf(marker);
    EXPECT_GE(at, 0) << marker.constData();
    if (at < 0)
        return document;
    const int changed = at + marker.size();
    document[changed] = document.at(changed) == '0' ? '1' : '0';
    return document;
}

class SignedChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QStringList packagePaths =
            QString::fromUtf8(support::readFile(variant(QStringLiteral("package-path"))))
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(packagePaths.size(), 2) << "no signed site: make_signed_site.py did not run";
        for (const QString &path : packagePaths)
            packagePaths_.append(QLatin1Char('/') + path);
        for (const QString &path :
             QStringList{List, ListSignature, Manifest, ManifestSignature} + packagePaths_)
            saved_.append({path, support::readFile(site() + path)});
        trailStart_ = QFileInfo(trailPath()).size();
    }
    void TearDown() override
    {
        for (const auto &file : saved_)
            support::writeFile(site() + file.first, file.second);
    }

    void serve(const QString &path, const QByteArray &content) { support::writeFile(site() + path, content); }
    QByteArray served(const QString &path) { return support::readFile(site() + path); }

    // The trail lines this test wrote so far.
    QByteArray trail() const { return support::readFile(trailPath()).mid(int(trailStart_)); }

    QStringList packagePaths_;
    QList<QPair<QString, QByteArray>> saved_;
    qint64 trailStart_ = 0;
};

TEST_F(SignedChannelTest, ASignedSiteInstallsAndItsListIsKeptWithItsSignature)
{
    const QString root = support::freshFolder(QStringLiteral("signed install"));
    {
        support::RecordingObserver observer;
        InstallEngine engine(root, &observer);
        ASSERT_TRUE(engine.checkForUpdates(false));
        ASSERT_TRUE(engine.installBest(false));
        EXPECT_FALSE(observer.hasFailure());
        ASSERT_NE(engine.selectedVersion(), nullptr);
        ClientVersion installed = *engine.selectedVersion();
        EXPECT_TRUE(installed.loadManifest());
    }
    EXPECT_EQ(support::readFile(root + QStringLiteral("/versions.xml.sig")), served(ListSignature));
    EXPECT_EQ(loggedStatuses(ListSignature).last(), QStringLiteral("200"));
    EXPECT_FALSE(trail().contains("code=")) << trail().constData();

    // The stored pair stands for the list: the next check asks conditionally, gets 304 and
    // needs no signature from the server; the offline read accepts it too.
    const int signatureRequests = loggedStatuses(ListSignature).size();
    {
        InstallEngine engine(root);
        ASSERT_TRUE(engine.checkForUpdates(false));
        EXPECT_FALSE(engine.versions().isEmpty());
    }
    EXPECT_EQ(loggedStatuses(List).last(), QStringLiteral("304"));
    EXPECT_EQ(loggedStatuses(ListSignature).size(), signatureRequests);
    InstallEngine offline(root);
    EXPECT_TRUE(offline.loadCachedVersions());
}

TEST_F(SignedChannelTest, RefusedVersionListsChangeNothing)
{
    const QByteArray signedList = served(List);
    const QByteArray signature = served(ListSignature);
    const QByteArray olderList = support::readFile(variant(QStringLiteral("older/versions.xml")));
    const QByteArray olderSignature = support::readFile(variant(QStringLiteral("older/versions.xml.sig")));
    const QByteArray otherSignature = support::readFile(variant(QStringLiteral("other/versions.xml.sig")));
    ASSERT_FALSE(olderList.isEmpty());
    ASSERT_FALSE(otherSignature.isEmpty());

    const struct
    {
        const char *what;
        QByteArray localList, localSignature; // the accepted pair the root holds (no tag line)
        QByteArray list, signature;           // what the server serves; empty signature: no .sig
        const char *cause;
        int signatureStatus;
    } cases[] = {
        {"the list changed by one byte", olderList, olderSignature, flipOneByte(signedList, "1.0."),
         signature, "SignatureInvalid/83", 200},
        {"signed by another key", olderList, olderSignature, signedList, otherSignature,
         "SignatureKeyUnknown/82", 200},
        {"no .sig", olderList, olderSignature, signedList, QByteArray(), "SignatureMissing/80", 404},
        {"no signature line in the .sig", olderList, olderSignature, signedList, "<html>404</html>\n",
         "SignatureUnreadable/81", 200},
        {"an older list replayed", signedList, signature, olderList, olderSignature, "SignatureOlder/84",
         200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = support::freshFolder(QStringLiteral("signed list"));
        ASSERT_TRUE(support::writeFile(root + QStringLiteral("/versions.xml"), c.localList));
        ASSERT_TRUE(support::writeFile(root + QStringLiteral("/versions.xml.sig"), c.localSignature));
        serve(List, c.list);
        if (c.signature.isEmpty())
            QFile::remove(site() + ListSignature);
        else
            serve(ListSignature, c.signature);
        const qint64 trailBefore = QFileInfo(trailPath()).size();

        support::RecordingObserver observer;
        InstallEngine engine(root, &observer);
        EXPECT_FALSE(engine.checkForUpdates(false));
        EXPECT_TRUE(observer.has(ReportStage::VersionCheck, Failure::VersionListNotFetched, 0.02f));
        EXPECT_TRUE(engine.versions().isEmpty());
        EXPECT_EQ(support::readFile(root + QStringLiteral("/versions.xml")), c.localList);
        EXPECT_EQ(support::readFile(root + QStringLiteral("/versions.xml.sig")), c.localSignature);
        EXPECT_EQ(loggedStatuses(List).last(), QStringLiteral("200"));
        EXPECT_EQ(loggedStatuses(ListSignature).last(), QString::number(c.signatureStatus));
        const QByteArray lines = support::readFile(trailPath()).mid(int(trailBefore));
        EXPECT_TRUE(lines.contains(QByteArray("code=") + c.cause)) << lines.constData();
        EXPECT_TRUE(lines.contains("code=VersionListNotFetched/12")) << lines.constData();
        serve(List, signedList);
        serve(ListSignature, signature);
    }
}

TEST_F(SignedChannelTest, TheStoredListCountsOnlyWithItsSignature)
{
    const QString root = support::freshFolder(QStringLiteral("signed stored"));
    const QString local = root + QStringLiteral("/versions.xml");
    const QString localSignature = local + QStringLiteral(".sig");
    {
        InstallEngine engine(root);
        ASSERT_TRUE(engine.checkForUpdates(false));
    }
    const QByteArray accepted = support::readFile(local);
    ASSERT_TRUE(accepted.startsWith("If-None-Match: "));

    // A list changed on the disk: the launcher does not read it, and the check does not send
    // its tag, so the server's list comes whole and replaces it.
    support::writeFile(local, flipOneByte(accepted, "1.0."));
    {
        InstallEngine engine(root);
        EXPECT_FALSE(engine.loadCachedVersions());
        EXPECT_TRUE(trail().contains("code=SignatureInvalid/83")) << trail().constData();
        ASSERT_TRUE(engine.checkForUpdates(false));
    }
    EXPECT_EQ(loggedStatuses(List).last(), QStringLiteral("200"));
    EXPECT_EQ(support::readFile(local), accepted);

    // An installation from before the build had keys: a list without a stored signature is
    // read offline as it always was, and the next check fetches the list whole and signs it in.
    QFile::remove(localSignature);
    {
        InstallEngine engine(root);
        EXPECT_TRUE(engine.loadCachedVersions());
        ASSERT_TRUE(engine.checkForUpdates(false));
    }
    EXPECT_EQ(loggedStatuses(List).last(), QStringLiteral("200"));
    EXPECT_EQ(support::readFile(localSignature), served(ListSignature));
}

TEST_F(SignedChannelTest, RefusedManifestsInstallNothing)
{
    const QByteArray manifest = served(Manifest);
    const QByteArray signature = served(ManifestSignature);
    const struct
    {
        const char *what;
        QByteArray manifest, signature;
        Failure reported;
        const char *cause; // nullptr: the manifest itself is refused, no signature cause
    } cases[] = {
        {"changed by one byte", flipOneByte(manifest, "no=\""), signature, Failure::ManifestNotFetched,
         "SignatureInvalid/83"},
        {"no .sig", manifest, QByteArray(), Failure::ManifestNotFetched, "SignatureMissing/80"},
        {"signed without sha256 and size", support::readFile(variant(QStringLiteral("unstrong/1.0.1.xml"))),
         support::readFile(variant(QStringLiteral("unstrong/1.0.1.xml.sig"))), Failure::ManifestRejected,
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        serve(Manifest, c.manifest);
        if (c.signature.isEmpty())
            QFile::remove(site() + ManifestSignature);
        else
            serve(ManifestSignature, c.signature);
        const qint64 trailBefore = QFileInfo(trailPath()).size();
        const QString root = support::freshFolder(QStringLiteral("signed manifest"));

        support::RecordingObserver observer;
        ClientVersion version(QDir(root), &observer, QStringLiteral("1.0.1"), QString());
        EXPECT_FALSE(version.runPipeline());
        EXPECT_TRUE(observer.has(ReportStage::VersionCheck, c.reported, QStringLiteral("1.0.1"), 0.05f));
        EXPECT_TRUE(version.packages().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/1.0.1")));
        const QByteArray lines = support::readFile(trailPath()).mid(int(trailBefore));
        if (c.cause) {
            EXPECT_TRUE(lines.contains(QByteArray("code=") + c.cause)) << lines.constData();
        }
        serve(Manifest, manifest);
        serve(ManifestSignature, signature);
    }
}

TEST_F(SignedChannelTest, APackageMustHaveTheSignedSizeAndSha256NotOnlyItsMd5)
{
    const struct
    {
        const char *folder;
        const char *cause;
    } cases[] = {{"sha", "PackageSha256Mismatch/86"}, {"size", "PackageSizeMismatch/85"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        const QString folder = QLatin1String(c.folder);
        serve(Manifest, support::readFile(variant(folder + QStringLiteral("/1.0.1.xml"))));
        serve(ManifestSignature, support::readFile(variant(folder + QStringLiteral("/1.0.1.xml.sig"))));
        const QByteArray forged = support::readFile(variant(folder + QStringLiteral("/package.7z")));
        ASSERT_FALSE(forged.isEmpty());
        for (const QString &path : packagePaths_)
            serve(path, forged);
        const qint64 trailBefore = QFileInfo(trailPath()).size();
        const QString root = support::freshFolder(QStringLiteral("signed package"));

        support::RecordingObserver observer;
        ClientVersion version(QDir(root), &observer, QStringLiteral("1.0.1"), QString());
        EXPECT_FALSE(version.runPipeline());
        ASSERT_FALSE(version.packages().isEmpty());
        const PackageInfo package = version.packages().first();
        // The failure's fraction counts what both sources sent; any fraction will do here.
        EXPECT_TRUE(
            observer.has(ReportStage::Download, Failure::PackageNotDownloaded, package.name, 0.0f, 100.0f));
        EXPECT_FALSE(QFileInfo::exists(package.finalFilePath()));
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/1.0.1/manifest.xml")));
        const QByteArray lines = support::readFile(trailPath()).mid(int(trailBefore));
        // Both sources served the forged file; each was refused for it.
        EXPECT_EQ(lines.count(QByteArray("code=") + c.cause), 2) << lines.constData();
        for (const auto &file : saved_)
            serve(file.first, file.second);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The signed site on the loopback servers, the fixture's key and a trail of this test's own
    // (all read once per process).
    for (const char *name : {"ZINDLE_UPDATE_URL", "ZINDLE_COMPONENT_URL", "ZINDLE_PACKAGE_URL"})
        qputenv(name, qgetenv(name) + "/signed-site");
    qputenv("ZINDLE_TEST_CHANNEL_KEYS", support::readFile(variant(QStringLiteral("channel.pub"))).trimmed());
    qputenv("ZINDLE_LOG", trailPath().toUtf8());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
