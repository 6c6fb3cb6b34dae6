// The package downloader against the loopback servers: cache verification, the size query, the
// download through ".partial" with its fallback to the second source, the download stage with
// its messages, and the speed and remaining-time texts.
#include "log_mark.h"
#include "net/http_transfer.h"
#include "net/package_downloader.h"
#include "net/progress_observer.h"
#include "platform/locations.h"
#include "servers/test_servers.h"
#include "support/recording_observer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

using namespace Zindle;

using namespace TestServers;

namespace {

QString firstSourcePath(const QString &name, const QString &no)
{
    return QString("component/%1/%2/%1_%2.7z").arg(name, no);
}

QString secondSourcePath(const QString &name, const QString &no)
{
    return QString("%1/%2/%1_%2.7z").arg(name, no);
}

// A package record for `content`, with its package directory made and emptied.
PackageInfo freshPackage(const QString &name, const QByteArray &content, const QString &no = "7")
{
    PackageInfo package(name, "1.0." + no, no, QString::fromLatin1(md5(content).toHex()));
    QDir().mkpath(package.packageDirectory);
    QFile::remove(package.finalFilePath());
    QFile::remove(package.partialFilePath());
    QDir(package.finalFilePath()).removeRecursively();
    return package;
}

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Requests for a package's name that nginx logged after `mark`, once there are `count` of them
// (or what there is after five seconds: nginx writes a line after its answer went out).
QStringList requestsFor(const LogMark &mark, const QString &name, int count = 0)
{
    return mark.waitFor("/" + name + "/", count);
}

class DownloaderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(available()) << "the servers fixture did not run"; }
};

TEST_F(DownloaderTest, SourceUrlsFollowTheTemplatesInOrder)
{
    const PackageInfo package("neturls", "2.0", "15", "00");
    const QList<QUrl> urls = packageSourceUrls(package);
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0].toString(), setting("ZINDLE_COMPONENT_URL") + "/component/neturls/15/neturls_15.7z");
    EXPECT_EQ(urls[1].toString(), setting("ZINDLE_PACKAGE_URL") + "/neturls/15/neturls_15.7z");

    const PackageInfo named(QString::fromUtf8("数据 包%1"), "2.0", "7 #1", "00");
    const QList<QUrl> encoded = packageSourceUrls(named);
    ASSERT_EQ(encoded.size(), 2);
    EXPECT_EQ(
        QString::fromLatin1(encoded[1].toEncoded()),
        setting("ZINDLE_PACKAGE_URL") +
            "/%E6%95%B0%E6%8D%AE%20%E5%8C%85%251/7%20%231/%E6%95%B0%E6%8D%AE%20%E5%8C%85%251_7%20%231.7z");
}

// A package whose name and build number hold blanks, "#", "%" and Chinese characters downloads
// from the first source like any other.
TEST_F(DownloaderTest, NamesThatNeedEncodingAreFetched)
{
    const QByteArray content = randomBytes(7000, 31);
    const QString name = QString::fromUtf8("数据 包%1");
    const QString no = "7 #1";
    PackageInfo package(name, "2.0 测试#1", no, QString::fromLatin1(md5(content).toHex()));
    QFile::remove(package.finalFilePath());
    ASSERT_TRUE(putFile(firstSourcePath(name, no), content));
    QFile file;
    EXPECT_TRUE(downloadPackage(package, file));
    EXPECT_EQ(fileContent(package.finalFilePath()), content);
}

// A first source that stalls (before any byte, or half-way through the package) or trickles
// (two bytes a second, never silent for a second) is given up after the stall time-out and the
// second source delivers; the stage ends in bounded time.
TEST_F(DownloaderTest, StalledFirstSourceFallsBackToTheSecond)
{
    StallTimeout lowered(2);
    for (const QString name : {"hang_netdl", "stallbody_netdl", "trickle_netdl"}) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray content = randomBytes(300000, 32);
        const PackageInfo package = freshPackage(name, content);
        ASSERT_TRUE(putFile(firstSourcePath(name, "7"), content));
        ASSERT_TRUE(putFile(secondSourcePath(name, "7"), content));
        support::RecordingObserver observer;
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(runDownloadStage({package}, &observer));
        EXPECT_LT(clock.elapsed(), 20000);
        EXPECT_EQ(fileContent(package.finalFilePath()), content);
    }
}

// A source that sends more than the size query announced: the transfer ends as soon as the
// body passes that size, and the partial file does not stay behind.
TEST_F(DownloaderTest, BodyBeyondTheAnnouncedSizeFailsAndLeavesNothing)
{
    const QByteArray content = randomBytes(1024 * 1024, 33);
    const PackageInfo package = freshPackage("oversize_netdl", content);
    ASSERT_TRUE(putFile(firstSourcePath("oversize_netdl", "7"), content));
    ASSERT_TRUE(removeFile(secondSourcePath("oversize_netdl", "7")));
    support::RecordingObserver observer;
    EXPECT_FALSE(runDownloadStage({package}, &observer));
    EXPECT_FALSE(QFile::exists(package.partialFilePath()));
    EXPECT_FALSE(QFile::exists(package.finalFilePath()));
    const std::vector<support::Report> messages = observer.reports();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().failure.code, Failure::PackageNotDownloaded);
    EXPECT_EQ(messages.back().subject, QString("oversize_netdl"));
    // The record is the last source's: the second one, which has no such file.
    EXPECT_EQ(messages.back().failure.httpStatus, 404);
    EXPECT_EQ(messages.back().failure.curlCode, 0);

    // The same source with the second one serving the right file: the download still succeeds.
    ASSERT_TRUE(putFile(secondSourcePath("oversize_netdl", "7"), content));
    QFile file;
    EXPECT_TRUE(downloadPackage(package, file, SourceSize{0, content.size()}));
    EXPECT_EQ(fileContent(package.finalFilePath()), content);
}

// The first source holds a stale, smaller file (the wrong digest), and the size query takes its
// length; the second source's right file is longer than that and is still accepted whole: each
// answer is held to the length it announces itself.
TEST_F(DownloaderTest, StaleSmallerFileOnTheFirstSourceFallsBackToTheRightOne)
{
    const QByteArray right = randomBytes(50000, 35);
    const QByteArray stale = randomBytes(20000, 36);
    const PackageInfo package = freshPackage("netstalesmall", right);
    ASSERT_TRUE(putFile(firstSourcePath("netstalesmall", "7"), stale));
    ASSERT_TRUE(putFile(secondSourcePath("netstalesmall", "7"), right));
    ASSERT_EQ(queryPackageSize(package), stale.size());
    support::RecordingObserver observer;
    EXPECT_TRUE(runDownloadStage({package}, &observer));
    EXPECT_EQ(fileContent(package.finalFilePath()), right);
    EXPECT_FALSE(QFile::exists(package.partialFilePath()));
    for (const support::Report &m : observer.reports())
        EXPECT_FALSE(m.isFailure()) << failureName(m.failure.code);
}

// Both sources answer the size query with the package's size and then announce (and send) 50 MiB
// more: each answer ends at the size its own source gave, without a byte written, the second
// source's too (it is asked its size when the download falls back to it), and the partial file
// does not stay behind.
TEST_F(DownloaderTest, AnswerAnnouncingMoreThanItsSizeQueryEndsAtThatSize)
{
    const QByteArray content = randomBytes(100000, 37);
    const PackageInfo package = freshPackage("inflated_netdl", content);
    ASSERT_TRUE(putFile(firstSourcePath("inflated_netdl", "7"), content));
    ASSERT_TRUE(putFile(secondSourcePath("inflated_netdl", "7"), content));
    ASSERT_EQ(queryPackageSize(package), content.size());
    const LogMark accessLog("ZINDLE_TEST_ACCESS_LOG");
    std::atomic<qint64> written{0};
    {
        CountingFile file(&written);
        FailureRecord failure;
        EXPECT_FALSE(downloadPackage(package, file, SourceSize{0, content.size()}, &failure));
        EXPECT_EQ(failure.code, Failure::PackageNotDownloaded);
        EXPECT_EQ(failure.curlCode, int(HttpTransfer::BodyTooLarge));
        EXPECT_TRUE(failure.path.endsWith("/inflated_netdl/7/inflated_netdl_7.7z"))
            << failure.path.toStdString();
    }
    EXPECT_LE(written.load(), content.size()) << "an answer went beyond its size";
    EXPECT_FALSE(QFile::exists(package.partialFilePath()));
    EXPECT_FALSE(QFile::exists(package.finalFilePath()));
    // Both sources were asked for the body, the second after its own size query.
    const QStringList requests = requestsFor(accessLog, "inflated_netdl", 3);
    EXPECT_EQ(requests.filter(QRegularExpression("^GET ")).size(), 2) << requests.join("\n").toStdString();
    EXPECT_TRUE(requests.contains("HEAD /inflated_netdl/7/inflated_netdl_7.7z 200"))
        << requests.join("\n").toStdString();
}

// A source that keeps a package alive with a burst now and then, enough to look alive to a speed
// averaged over a few seconds but below the minimum speed over the stall window (8 s here), is
// given up within one window of falling below it (the second window), and the second source
// delivers. The first source would go on for 60 s.
TEST_F(DownloaderTest, BurstingFirstSourceGivesWayWithinAWindow)
{
    StallTimeout lowered(8);
    const QByteArray content = randomBytes(200000, 38);
    const PackageInfo package = freshPackage("burst_netdl", content);
    ASSERT_TRUE(putFile(firstSourcePath("burst_netdl", "7"), content));
    ASSERT_TRUE(putFile(secondSourcePath("burst_netdl", "7"), content));
    const LogMark accessLog("ZINDLE_TEST_ACCESS_LOG");
    support::RecordingObserver observer;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(runDownloadStage({package}, &observer));
    EXPECT_GE(clock.elapsed(), 8000);
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(fileContent(package.finalFilePath()), content);
    EXPECT_TRUE(requestsFor(accessLog, "burst_netdl", 4).contains("GET /burst_netdl/7/burst_netdl_7.7z 200"))
        << "the second source was asked";
}

// A source that keeps above the minimum speed (150 bytes a second) but below a package's floor
// speed ends at the package's total time limit: the stall window (2 s here) and the size at 1 KiB
// a second, 5 s for 3000 bytes, where it would have taken 20 s; the second source delivers.
TEST_F(DownloaderTest, SlowFirstSourceEndsAtThePackageTimeLimit)
{
    StallTimeout lowered(2);
    EXPECT_EQ(packageTimeLimitSeconds(3000), 5);
    EXPECT_EQ(packageTimeLimitSeconds(3072), 5);
    EXPECT_EQ(packageTimeLimitSeconds(3073), 6);
    EXPECT_EQ(packageTimeLimitSeconds(std::numeric_limits<qint64>::max()),
              2 + std::numeric_limits<qint64>::max() / PackageFloorBytesPerSecond + 1);
    const QByteArray content = randomBytes(3000, 39);
    const PackageInfo package = freshPackage("paced_netdl", content);
    ASSERT_TRUE(putFile(firstSourcePath("paced_netdl", "7"), content));
    ASSERT_TRUE(putFile(secondSourcePath("paced_netdl", "7"), content));
    const LogMark accessLog("ZINDLE_TEST_ACCESS_LOG");
    support::RecordingObserver observer;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(runDownloadStage({package}, &observer));
    EXPECT_GE(clock.elapsed(), 4500) << "the minimum speed was kept: no stall before the time limit";
    EXPECT_LT(clock.elapsed(), 12000);
    EXPECT_EQ(fileContent(package.finalFilePath()), content);
    EXPECT_TRUE(requestsFor(accessLog, "paced_netdl", 4).contains("GET /paced_netdl/7/paced_netdl_7.7z 200"))
        << "the second source was asked";
}

// A size query answer of 1 EiB, more than any volume holds: the source is not asked for the body
// and nothing is written. When both sources answer so, the stage fails with PackageDoesNotFit
// naming the cache's volume; when only the first does, the second delivers.
TEST_F(DownloaderTest, PackageLargerThanTheFreeSpaceIsRefusedBeforeWriting)
{
    const QByteArray content = randomBytes(5000, 40);
    {
        const PackageInfo package = freshPackage("huge_netfit", content);
        ASSERT_TRUE(putFile(firstSourcePath("huge_netfit", "7"), content));
        ASSERT_TRUE(putFile(secondSourcePath("huge_netfit", "7"), content));
        ASSERT_EQ(queryPackageSize(package), qint64(1) << 60);
        const LogMark accessLog("ZINDLE_TEST_ACCESS_LOG");
        support::RecordingObserver observer;
        EXPECT_FALSE(runDownloadStage({package}, &observer));
        const std::vector<support::Report> messages = observer.reports();
        ASSERT_FALSE(messages.empty());
        const support::Report &last = messages.back();
        EXPECT_EQ(last.stage, ReportStage::Download);
        EXPECT_EQ(last.failure.code, Failure::PackageDoesNotFit) << failureName(last.failure.code);
        EXPECT_EQ(last.subject, QString("huge_netfit"));
        EXPECT_FALSE(last.failure.path.isEmpty());
        EXPECT_TRUE(package.packageDirectory.startsWith(last.failure.path, Qt::CaseInsensitive))
            << "not the cache's volume: " << last.failure.path.toStdString();
        EXPECT_FALSE(QFile::exists(package.partialFilePath()));
        EXPECT_FALSE(QFile::exists(package.finalFilePath()));
        // The stage's size query and the second source's, and no body requested: a request of the
        // stage's would be logged before the marker's.
        EXPECT_EQ(queryPackageSize(freshPackage("netfit_marker", QByteArray())), -1);
        ASSERT_EQ(requestsFor(accessLog, "netfit_marker", 2).size(), 2);
        EXPECT_EQ(accessLog.linesSince().filter("/huge_netfit/"),
                  QStringList({"HEAD /component/huge_netfit/7/huge_netfit_7.7z 200",
                               "HEAD /huge_netfit/7/huge_netfit_7.7z 200"}));
    }
    {
        const PackageInfo package = freshPackage("hugefirst_netfit", content);
        ASSERT_TRUE(putFile(firstSourcePath("hugefirst_netfit", "7"), content));
        ASSERT_TRUE(putFile(secondSourcePath("hugefirst_netfit", "7"), content));
        const LogMark accessLog("ZINDLE_TEST_ACCESS_LOG");
        support::RecordingObserver observer;
        EXPECT_TRUE(runDownloadStage({package}, &observer));
        EXPECT_EQ(fileContent(package.finalFilePath()), content);
        EXPECT_EQ(requestsFor(accessLog, "hugefirst_netfit", 3),
                  QStringList({"HEAD /component/hugefirst_netfit/7/hugefirst_netfit_7.7z 200",
                               "HEAD /hugefirst_netfit/7/hugefirst_netfit_7.7z 200",
                               "GET /hugefirst_netfit/7/hugefirst_netfit_7.7z 200"}));
    }
}

// Building a record leaves the disk alone; the download makes the package directory (and the
// folders above it), and one that cannot be made fails the download before anything is fetched.
TEST_F(DownloaderTest, TheDownloadMakesThePackageDirectory)
{
    const QByteArray content = randomBytes(3000, 34);
    const QString packages = dataDirectory() + "/packages/";
    QDir(packages + "netfolder").removeRecursively();
    const PackageInfo package("netfolder", "1.0.7", "7", QString::fromLatin1(md5(content).toHex()));
    EXPECT_EQ(package.packageDirectory, packages + "netfolder");
    EXPECT_FALSE(QFileInfo::exists(package.packageDirectory)) << "the record made its folder";
    ASSERT_TRUE(putFile(firstSourcePath("netfolder", "7"), content));
    QFile file;
    EXPECT_TRUE(downloadPackage(package, file));
    EXPECT_EQ(fileContent(package.finalFilePath()), content);

    // A file where the package directory belongs: the stage reports the package's download error.
    QDir(packages + "netfolderblocked").removeRecursively();
    QFile blocker(packages + "netfolderblocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("in the way");
    blocker.close();
    const PackageInfo blocked("netfolderblocked", "1.0.7", "7", QString::fromLatin1(md5(content).toHex()));
    ASSERT_TRUE(putFile(firstSourcePath("netfolderblocked", "7"), content));
    support::RecordingObserver observer;
    EXPECT_FALSE(runDownloadStage({blocked}, &observer));
    const std::vector<support::Report> messages = observer.reports();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().failure.code, Failure::PackageNotDownloaded);
    EXPECT_EQ(messages.back().subject, QString("netfolderblocked"));
    EXPECT_EQ(messages.back().failure.path, packages + "netfolderblocked")
        << "the folder that could not be made";
    EXPECT_EQ(fileContent(packages + "netfolderblocked"), QByteArray("in the way"))
        << "the file in the way stays";
    QFile::remove(packages + "netfolderblocked");
}

TEST_F(DownloaderTest, VerifyComparesTheCachedFileWithTheHash)
{
    const QByteArray content = randomBytes(5000, 11);
    const PackageInfo package = freshPackage("netverify", content);
    EXPECT_FALSE(verifyPackage(package)) << "nothing cached yet";

    QFile file(package.finalFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    EXPECT_TRUE(verifyPackage(package));

    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("x");
    file.close();
    EXPECT_FALSE(verifyPackage(package)) << "one byte more";
}

TEST_F(DownloaderTest, SizeComesFromTheFirstSourceThatAnswers200)
{
    const QByteArray content = randomBytes(4321, 12);
    {
        const PackageInfo package = freshPackage("netsize_first", content);
        ASSERT_TRUE(putFile(firstSourcePath("netsize_first", "7"), content));
        EXPECT_EQ(queryPackageSize(package), 4321);
    }
    {
        const PackageInfo package = freshPackage("netsize_second", content);
        ASSERT_TRUE(putFile(secondSourcePath("netsize_second", "7"), content + "more"));
        EXPECT_EQ(queryPackageSize(package), 4325);
    }
    {
        const PackageInfo package = freshPackage("netsize_none", content);
        EXPECT_EQ(queryPackageSize(package), -1);
    }
    {
        const PackageInfo package = freshPackage("err500_netsize", content);
        EXPECT_EQ(queryPackageSize(package), -1);
    }
    {
        // The first source answers 200 without a length: that answer counts, giving -1.
        const PackageInfo package = freshPackage("nolength_netsize", content);
        ASSERT_TRUE(putFile(firstSourcePath("nolength_netsize", "7"), content));
        ASSERT_TRUE(putFile(secondSourcePath("nolength_netsize", "7"), content));
        EXPECT_EQ(queryPackageSize(package), -1);
    }
}

TEST_F(DownloaderTest, WrongDigestOnFirstSourceThenRightFileOnSecond)
{
    const QByteArray right = randomBytes(40000, 13);
    const QByteArray wrong = randomBytes(90000, 14); // longer: a missing truncation would show
    const PackageInfo package = freshPackage("netfallback", right);
    ASSERT_TRUE(putFile(firstSourcePath("netfallback", "7"), wrong));
    ASSERT_TRUE(putFile(secondSourcePath("netfallback", "7"), right));
    const LogMark accessLog("ZINDLE_TEST_ACCESS_LOG");

    std::atomic<qint64> written{0};
    CountingFile file(&written);
    EXPECT_TRUE(downloadPackage(package, file));
    EXPECT_EQ(fileContent(package.finalFilePath()), right);
    EXPECT_FALSE(QFile::exists(package.partialFilePath()));
    EXPECT_EQ(written.load(), wrong.size() + right.size()) << "both attempts are counted";
    EXPECT_TRUE(verifyPackage(package));

    // The first source, then the second, once each, each asked for its size first (no size was
    // given).
    EXPECT_EQ(
        requestsFor(accessLog, "netfallback", 4),
        QStringList({"HEAD /component/netfallback/7/netfallback_7.7z 200",
                     "GET /component/netfallback/7/netfallback_7.7z 200",
                     "HEAD /netfallback/7/netfallback_7.7z 200", "GET /netfallback/7/netfallback_7.7z 200"}));
}

TEST_F(DownloaderTest, ConnectionClosedMidBodyFallsBackToSecondSource)
{
    const QByteArray content = randomBytes(300000, 15);
    const PackageInfo package = freshPackage("truncated_netdl", content);
    ASSERT_TRUE(putFile(firstSourcePath("truncated_netdl", "7"), content));
    ASSERT_TRUE(putFile(secondSourcePath("truncated_netdl", "7"), content));
    QFile file;
    EXPECT_TRUE(downloadPackage(package, file));
    EXPECT_EQ(fileContent(package.finalFilePath()), content);
}

TEST_F(DownloaderTest, BothSourcesFailingLeavesOnlyThePartialFile)
{
    const QByteArray right = randomBytes(3000, 16);
    const QByteArray wrong = randomBytes(2000, 17);
    const PackageInfo package = freshPackage("netbothbad", right);
    ASSERT_TRUE(putFile(firstSourcePath("netbothbad", "7"), wrong));
    // The second source has nothing (404 with an error page).
    QFile file;
    EXPECT_FALSE(downloadPackage(package, file));
    file.close();
    EXPECT_FALSE(QFile::exists(package.finalFilePath()));
    EXPECT_TRUE(QFile::exists(package.partialFilePath()));
    EXPECT_FALSE(fileContent(package.partialFilePath()).contains(wrong))
        << "truncated before the second source";
}

TEST_F(DownloaderTest, StaleFinalFileIsReplacedAndUndeletableOneFails)
{
    const QByteArray content = randomBytes(6000, 18);
    {
        const PackageInfo package = freshPackage("netstale", content);
        ASSERT_TRUE(putFile(firstSourcePath("netstale", "7"), content));
        QFile stale(package.finalFilePath());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("old and wrong");
        stale.close();
        QFile file;
        EXPECT_TRUE(downloadPackage(package, file));
        EXPECT_EQ(fileContent(package.finalFilePath()), content);
    }
    {
        // A non-empty folder in the final file's place cannot be deleted.
        const PackageInfo package = freshPackage("netblocked", content);
        ASSERT_TRUE(putFile(firstSourcePath("netblocked", "7"), content));
        ASSERT_TRUE(QDir().mkpath(package.finalFilePath() + "/inside"));
        const LogMark accessLog("ZINDLE_TEST_ACCESS_LOG");
        QFile file;
        EXPECT_FALSE(downloadPackage(package, file));
        QDir(package.finalFilePath()).removeRecursively();
        // A request made all the same would be logged by the time the first source's own
        // request for the file is.
        QFile again;
        EXPECT_TRUE(downloadPackage(freshPackage("netblocked", content), again));
        ASSERT_EQ(requestsFor(accessLog, "netblocked", 2).size(), 2);
        EXPECT_EQ(accessLog.linesSince().filter("/netblocked/"),
                  QStringList({"HEAD /component/netblocked/7/netblocked_7.7z 200",
                               "GET /component/netblocked/7/netblocked_7.7z 200"}))
            << "the blocked download requested something";
    }
}

TEST_F(DownloaderTest, StageWithEverythingCachedMakesNoRequest)
{
    QList<PackageInfo> packages;
    for (const char *name : {"netcached_a", "netcached_b"}) {
        const QByteArray content = randomBytes(1000, qHash(QString(name)));
        const PackageInfo package = freshPackage(name, content);
        QFile file(package.finalFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        packages.append(package);
    }
    const LogMark accessLog("ZINDLE_TEST_ACCESS_LOG");
    support::RecordingObserver observer;
    EXPECT_TRUE(runDownloadStage(packages, &observer));
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    const std::vector<support::Report> messages = observer.reports();
    ASSERT_EQ(messages.size(), 2u);
    for (const support::Report &m : messages) {
        EXPECT_EQ(m.stage, ReportStage::Download);
        EXPECT_FALSE(m.isFailure());
        EXPECT_EQ(m.message, ReportMessage::StartingDownload);
        EXPECT_FLOAT_EQ(m.progress, 0.1f);
    }
    // A request of the stage's would be logged before this one's.
    EXPECT_EQ(queryPackageSize(freshPackage("netcached_marker", QByteArray())), -1);
    ASSERT_EQ(requestsFor(accessLog, "netcached_marker", 2).size(), 2);
    EXPECT_TRUE(accessLog.linesSince().filter(QRegularExpression("/netcached_[ab]/")).isEmpty());
}

TEST_F(DownloaderTest, StageStopsAtAPackageThatCannotBeSized)
{
    QList<PackageInfo> packages;
    const QByteArray content = randomBytes(2000, 19);
    packages.append(freshPackage("netsized_one", content));
    ASSERT_TRUE(putFile(firstSourcePath("netsized_one", "7"), content));
    packages.append(freshPackage("netsized_two", content)); // on neither source
    packages.append(freshPackage("netsized_three", content));
    ASSERT_TRUE(putFile(firstSourcePath("netsized_three", "7"), content));
    const LogMark accessLog("ZINDLE_TEST_ACCESS_LOG");

    support::RecordingObserver observer;
    EXPECT_FALSE(runDownloadStage(packages, &observer));
    const std::vector<support::Report> messages = observer.reports();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].message, ReportMessage::StartingDownload);
    EXPECT_EQ(messages[1].message, ReportMessage::StartingDownload);
    EXPECT_EQ(messages[2].stage, ReportStage::Download);
    EXPECT_EQ(messages[2].failure.code, Failure::PackageSizeUnknown);
    EXPECT_EQ(messages[2].subject, QString("netsized_two"));
    EXPECT_EQ(messages[2].failure.httpStatus, 404) << "the last source's answer";
    EXPECT_TRUE(messages[2].failure.path.endsWith("/netsized_two/7/netsized_two_7.7z"))
        << messages[2].failure.path.toStdString();
    EXPECT_FLOAT_EQ(messages[2].progress, 0.1f);
    // The last request, the second source's size query for the second package, is logged after
    // everything before it; then nothing but the size queries of the first two packages is there.
    ASSERT_EQ(requestsFor(accessLog, "netsized_two", 2).size(), 2);
    EXPECT_EQ(accessLog.linesSince().filter("/netsized_"),
              QStringList({"HEAD /component/netsized_one/7/netsized_one_7.7z 200",
                           "HEAD /component/netsized_two/7/netsized_two_7.7z 404",
                           "HEAD /netsized_two/7/netsized_two_7.7z 404"}))
        << "nothing downloaded before the failure, and the third package is not examined";
    EXPECT_FALSE(QFile::exists(packages[0].finalFilePath()));
}

TEST_F(DownloaderTest, StageWithoutLengthIsASizeError)
{
    const QByteArray content = randomBytes(2000, 20);
    const PackageInfo package = freshPackage("nolength_netstage", content);
    ASSERT_TRUE(putFile(firstSourcePath("nolength_netstage", "7"), content));
    support::RecordingObserver observer;
    EXPECT_FALSE(runDownloadStage({package}, &observer));
    const std::vector<support::Report> messages = observer.reports();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].failure.code, Failure::PackageSizeUnknown);
    EXPECT_EQ(messages[1].subject, QString("nolength_netstage"));
    EXPECT_FLOAT_EQ(messages[1].progress, 0.1f);
}

TEST_F(DownloaderTest, StageReportsAFailedDownloadWithItsFractionAndNothingAfter)
{
    const QByteArray right = randomBytes(10000, 21);
    const QByteArray wrong = randomBytes(10000, 22);
    const PackageInfo package = freshPackage("netstagefail", right);
    ASSERT_TRUE(putFile(firstSourcePath("netstagefail", "7"), wrong));
    ASSERT_TRUE(putFile(secondSourcePath("netstagefail", "7"), wrong));
    support::RecordingObserver observer;
    EXPECT_FALSE(runDownloadStage({package}, &observer));
    const size_t countAtReturn = observer.reports().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::vector<support::Report> messages = observer.reports();
    EXPECT_EQ(messages.size(), countAtReturn) << "no progress after the error";
    ASSERT_GE(messages.size(), 2u);
    const support::Report &last = messages.back();
    EXPECT_EQ(last.failure.code, Failure::PackageNotDownloaded);
    EXPECT_EQ(last.subject, QString("netstagefail"));
    EXPECT_EQ(last.failure.httpStatus, 200) << "delivered, with the wrong digest";
    EXPECT_EQ(last.failure.curlCode, 0);
    // Both attempts were counted: written is twice the total, so 0.1 + 2 x 0.7.
    EXPECT_FLOAT_EQ(last.progress, 1.5f);
    EXPECT_FALSE(QFile::exists(package.finalFilePath()));
}

// A slow download: progress once per second in the fixed format, and none after the stage ended
// (the observer may be gone by then). Run repeatedly by the net_downloader_threads test.
TEST_F(DownloaderTest, ProgressEverySecondAndNoneAfterReturn)
{
    const QByteArray content = randomBytes(640 * 1024, 23);
    const PackageInfo package = freshPackage("slow_netprogress", content);
    ASSERT_TRUE(putFile(firstSourcePath("slow_netprogress", "7"), content));

    support::RecordingObserver observer;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(runDownloadStage({package}, &observer));
    const qint64 tookMs = clock.elapsed();
    const std::vector<support::Report> messages = observer.reports();
    // The caller may destroy its observer now: no report may follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(observer.reports().size(), messages.size()) << "a progress report came after the stage ended";

    EXPECT_EQ(fileContent(package.finalFilePath()), content);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, ReportMessage::StartingDownload);
    std::vector<qint64> times;
    for (size_t i = 1; i < messages.size(); ++i) {
        const support::Report &m = messages[i];
        EXPECT_EQ(m.stage, ReportStage::Download);
        EXPECT_EQ(m.message, ReportMessage::Downloading);
        EXPECT_EQ(m.subject, QString("slow_netprogress"));
        EXPECT_GE(m.bytesPerSecond, 0.0);
        EXPECT_GE(m.secondsLeft, -1);
        EXPECT_GE(m.progress, 0.1f);
        EXPECT_LE(m.progress, 0.8f);
        times.push_back(m.atMs);
    }
    // The body reaches the file while it trickles in, not only at its end.
    EXPECT_GT(messages[1].progress, 0.1f) << "nothing counted a second into the download";
    for (size_t i = 2; i < messages.size(); ++i)
        EXPECT_GE(messages[i].progress, messages[i - 1].progress);
    EXPECT_GE(times.size(), size_t(tookMs / 1000 - 1)) << "about one report per second";
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 800) << "reports are a second apart";
}

} // namespace
