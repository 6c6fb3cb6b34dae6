// HttpTransfer against the loopback servers: bodies and digests, error statuses with their
// pages, header parsing, redirects, entity tags, refusing devices, failed connections, the
// proxy choice, and the limits that make every transfer end (stall, minimum speed, time, size).
#include "log_mark.h"
#include "net/document_transfer.h"
#include "net/http_transfer.h"
#include "net/url_path.h"
#include "servers/test_servers.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <thread>

using namespace Zindle;

using namespace TestServers;

namespace {

// A device that accepts only `capacity` bytes in total and then refuses the rest.
class LimitedDevice : public QIODevice
{
public:
    explicit LimitedDevice(qint64 capacity) : capacity_(capacity) { open(QIODevice::WriteOnly); }
    QByteArray data;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *bytes, qint64 length) override
    {
        const qint64 room = capacity_ - data.size();
        const qint64 taken = qMin(room, length);
        data.append(bytes, int(taken));
        return taken;
    }

private:
    qint64 capacity_;
};

struct Fetched
{
    int status = 0;
    QByteArray body;
    QByteArray digest;
};

QString faultBase()
{
    return "http://127.0.0.1:" + setting("ZINDLE_TEST_FAULT_PORT");
}

Fetched fetch(const QString &url, ProxyMode mode = ProxyMode::System, const QString &proxy = QString())
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    HttpTransfer http;
    http.prepare(QUrl(url), &buffer, mode, proxy);
    Fetched result;
    result.status = http.perform();
    result.body = buffer.data();
    result.digest = http.bodyDigest();
    return result;
}

class HttpTransferTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(available()) << "the servers fixture did not run"; }
};

// Two threads start their first transfers at the same moment (libcurl's global set-up runs once).
TEST_F(HttpTransferTest, TwoThreadsStartingTogetherBothSucceed)
{
    const QByteArray content = randomBytes(5000, 7);
    ASSERT_TRUE(putFile("net/http/together.bin", content));
    Fetched first, second;
    std::thread a([&] { first = fetch(httpsBase() + "/net/http/together.bin"); });
    std::thread b([&] { second = fetch(httpBase() + "/net/http/together.bin"); });
    a.join();
    b.join();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(first.body, content);
    EXPECT_EQ(second.body, content);
}

TEST_F(HttpTransferTest, BodyStreamsIntoTheDeviceWithItsDigest)
{
    const QByteArray content = randomBytes(300 * 1024 + 17, 1);
    ASSERT_TRUE(putFile("net/http/body.bin", content));
    for (const QString &base : {httpBase(), httpsBase()}) {
        SCOPED_TRACE(base.toStdString());
        const Fetched got = fetch(base + "/net/http/body.bin");
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body, content);
        EXPECT_EQ(got.digest, md5(content));
    }
}

TEST_F(HttpTransferTest, EmptyBodyGivesTheDigestOfNothing)
{
    ASSERT_TRUE(putFile("net/http/empty.txt", QByteArray()));
    const Fetched got = fetch(httpsBase() + "/net/http/empty.txt");
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(got.body.isEmpty());
    EXPECT_EQ(got.digest, md5(QByteArray()));
    EXPECT_EQ(got.digest.toHex(), QByteArray("d41d8cd98f00b204e9800998ecf8427e"));
}

TEST_F(HttpTransferTest, ErrorStatusesArriveWithTheirErrorPage)
{
    const Fetched missing = fetch(httpBase() + "/net/http/never-there.bin");
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.body.contains("404"));
    EXPECT_EQ(missing.digest, md5(missing.body));

    for (const QString &url : {httpBase() + "/component/err500_net/1/err500_net_1.7z",
                               httpsBase() + "/err500_net/1/err500_net_1.7z"}) {
        SCOPED_TRACE(url.toStdString());
        const Fetched failed = fetch(url);
        EXPECT_EQ(failed.status, 500);
        EXPECT_TRUE(failed.body.contains("500 Internal Server Error"));
        EXPECT_EQ(failed.digest, md5(failed.body));
    }
}

TEST_F(HttpTransferTest, HeaderLinesAreSplitAtTheFirstColonSpace)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    HttpTransfer http;
    http.prepare(QUrl(httpBase() + "/headers_net"), &buffer);
    ASSERT_EQ(http.perform(), 200);
    EXPECT_EQ(http.responseHeader("X-Note"), QString("a"));
    EXPECT_EQ(http.responseHeader("x-note"), QString()) << "names are case-sensitive";
    EXPECT_EQ(http.responseHeader("Content-Length"), QString("2"));
    EXPECT_EQ(http.responseHeader("X-Never-Sent"), QString());
    EXPECT_EQ(http.responseHeader("X-Empty"), QString());
    const QStringList names = http.responseHeaderNames();
    EXPECT_TRUE(names.contains("HTTP/1.1 200 OK")) << names.join('|').toStdString();
    EXPECT_TRUE(names.contains(QString())) << "the blank line that ends the header block";
    EXPECT_EQ(http.responseHeader("HTTP/1.1 200 OK"), QString());
}

TEST_F(HttpTransferTest, RedirectsAreFollowedAndTheLastResponseWins)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    HttpTransfer http;
    http.prepare(QUrl(httpBase() + "/redirect/hop"), &buffer);
    ASSERT_EQ(http.perform(), 200);
    EXPECT_EQ(buffer.data(), QByteArray("final\n"));
    EXPECT_EQ(http.responseHeader("X-Hop"), QString("second"));
    EXPECT_EQ(http.responseHeader("X-First-Only"), QString("yes"));
    const QStringList names = http.responseHeaderNames();
    EXPECT_TRUE(names.contains("HTTP/1.1 302 Moved Temporarily"));
    EXPECT_TRUE(names.contains("HTTP/1.1 200 OK"));
}

// A tag goes back as it came, quotes and all, and byte for byte: it is read one byte per character,
// so a tag with a byte above 127 must be sent the same way, or a server that compares bytes never
// answers 304. nginx makes ASCII tags; the fault server's /etag_ path has a Latin-1 one.
TEST_F(HttpTransferTest, EntityTagGoesBackAsItCame)
{
    ASSERT_TRUE(putFile("net/bin/versions.xml", "<Versions><Version version=\"1.0\"/></Versions>\n"));
    const struct
    {
        QString url;
        QString tag; // empty: any quoted tag
    } cases[] = {
        {httpsBase() + "/net/bin/versions.xml", QString()},
        {httpBase() + "/etag_latin1", QString::fromLatin1("\"caf\xe9 1\"")},
    };
    const auto fetch = [](const QString &url, const QString &ifNoneMatch, QByteArray *body, QString *tag) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        HttpTransfer http;
        http.prepare(QUrl(url), &buffer);
        if (!ifNoneMatch.isEmpty())
            http.setRequestHeader("If-None-Match", ifNoneMatch);
        const int status = http.perform();
        *body = buffer.data();
        *tag = http.responseHeader("ETag");
        return status;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        QByteArray first, again;
        QString tag, tagAgain;
        ASSERT_EQ(fetch(c.url, QString(), &first, &tag), 200);
        ASSERT_GE(tag.size(), 3);
        EXPECT_TRUE(tag.startsWith('"') && tag.endsWith('"')) << tag.toStdString();
        if (!c.tag.isEmpty()) {
            EXPECT_EQ(tag, c.tag);
        }

        EXPECT_EQ(fetch(c.url, tag, &again, &tagAgain), 304);
        EXPECT_TRUE(again.isEmpty());
        EXPECT_EQ(tagAgain, tag);

        EXPECT_EQ(fetch(c.url, "\"not-the-tag\"", &again, &tagAgain), 200);
        EXPECT_EQ(again, first);
    }
}

TEST(RequestHeaderLine, OneBytePerCharacterOrNothing)
{
    const struct
    {
        QString value;
        QByteArray line;
    } cases[] = {
        {QStringLiteral("\"abc\""), QByteArray("If-None-Match: \"abc\"")},
        {QString::fromLatin1("\"caf\xe9\""), QByteArray("If-None-Match: \"caf\xe9\"")},
        {QString(), QByteArray("If-None-Match: ")},
        {QStringLiteral("\"中\""), QByteArray()},
        {QStringLiteral("a\r\nX-Injected: 1"), QByteArray()},
        {QStringLiteral("a\nb"), QByteArray()},
        {QString(QChar(0)), QByteArray()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(requestHeaderLine(QStringLiteral("If-None-Match"), c.value), c.line)
            << c.value.toStdString();
}

TEST_F(HttpTransferTest, FullDeviceEndsWithWriteErrorAndDigestOfAcceptedBytes)
{
    // The device fills up within the first write, at the last write after the body ended, or
    // while later parts of a body of several MiB still arrive.
    const QByteArray content = randomBytes(3 * 1024 * 1024 + 12345, 2);
    ASSERT_TRUE(putFile("net/http/full.bin", content));
    for (qint64 capacity :
         {qint64(0), qint64(1000), qint64(150 * 1024), qint64(1536 * 1024), qint64(content.size() - 1)}) {
        SCOPED_TRACE(capacity);
        LimitedDevice device(capacity);
        HttpTransfer http;
        http.prepare(QUrl(httpBase() + "/net/http/full.bin"), &device);
        EXPECT_EQ(http.perform(), 23);
        EXPECT_EQ(device.data, content.left(int(capacity)));
        EXPECT_EQ(http.bodyDigest(), md5(content.left(int(capacity))));
    }
}

TEST_F(HttpTransferTest, FailedConnectionsReportLibcurlCodes)
{
    struct Case
    {
        QString url;
        int status;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + setting("ZINDLE_TEST_DEAD_PORT") + "/x", 7},
        {"https://127.0.0.1:" + setting("ZINDLE_TEST_DEAD_PORT") + "/x", 7},
        {"http://zindle-unknown-host.invalid/x", 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        HttpTransfer http;
        http.prepare(QUrl(c.url), &buffer, ProxyMode::Direct);
        EXPECT_EQ(http.performHead(), c.status);
        EXPECT_EQ(http.status(), c.status);
        EXPECT_EQ(http.contentLength(), 0);
        EXPECT_TRUE(buffer.data().isEmpty());
    }
}

TEST_F(HttpTransferTest, ServerClosingMidBodyIsAPartialFile)
{
    const QByteArray content = randomBytes(256 * 1024, 3);
    ASSERT_TRUE(putFile("component/truncated_net/1/truncated_net_1.7z", content));
    const Fetched got = fetch(httpBase() + "/component/truncated_net/1/truncated_net_1.7z");
    EXPECT_EQ(got.status, 18);
    EXPECT_LT(got.body.size(), content.size());
    EXPECT_EQ(got.body, content.left(got.body.size()));
    EXPECT_EQ(got.digest, md5(got.body));
}

TEST_F(HttpTransferTest, HeadReportsTheAnnouncedLengthOrMinusOne)
{
    const QByteArray content = randomBytes(12345, 4);
    ASSERT_TRUE(putFile("component/nolength_net/1/nolength_net_1.7z", content));
    ASSERT_TRUE(putFile("net/http/sized.bin", content));
    struct Case
    {
        QString url;
        qint64 length;
    };
    const Case cases[] = {
        {httpBase() + "/net/http/sized.bin", 12345},
        {httpsBase() + "/net/http/sized.bin", 12345},
        {httpBase() + "/component/nolength_net/1/nolength_net_1.7z", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        HttpTransfer http;
        http.prepare(QUrl(c.url), &buffer);
        EXPECT_EQ(http.performHead(), 200);
        EXPECT_EQ(http.contentLength(), c.length);
        EXPECT_TRUE(buffer.data().isEmpty()) << "a HEAD request has no body";
    }
}

TEST_F(HttpTransferTest, ProxyChoiceFollowsTheMode)
{
    const QString deadProxy = "127.0.0.1:" + setting("ZINDLE_TEST_DEAD_PORT");
    // A path of this test's own: the proxy log holds the lines of every test before and beside it.
    ASSERT_TRUE(putFile("net/http/proxied.gif", "proxied\n"));
    const QString target = "http://127.0.0.2:" + setting("ZINDLE_TEST_HTTP_PORT") + "/net/http/proxied.gif";
    const LogMark proxyLog("ZINDLE_TEST_PROXY_LOG");
    const QString saved = discoveredProxy();
    setDiscoveredProxy(deadProxy);

    // System without a proxy of its own takes the discovered one (which is dead here).
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        HttpTransfer http;
        http.prepare(QUrl(httpBase() + "/main/test.gif"), &buffer, ProxyMode::System);
        EXPECT_EQ(http.chosenProxy(), deadProxy);
        EXPECT_EQ(http.perform(), 7);
    }
    // Direct without a proxy ignores the discovered one.
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        HttpTransfer http;
        http.prepare(QUrl(httpBase() + "/main/test.gif"), &buffer, ProxyMode::Direct);
        EXPECT_EQ(http.chosenProxy(), QString());
        EXPECT_EQ(http.perform(), 200);
    }
    // An explicit proxy wins over the discovered one, in both modes; 127.0.0.2 answers only
    // through the proxy.
    for (ProxyMode mode : {ProxyMode::System, ProxyMode::Direct}) {
        const Fetched got = fetch(target, mode, proxyAddress());
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.digest, md5(got.body));
    }
    // Exactly the two requests above went through the proxy.
    const QStringList proxied = proxyLog.waitFor("GET " + target, 2);
    EXPECT_EQ(proxied.size(), 2) << proxied.join("\n").toStdString();

    setDiscoveredProxy(saved);
}

// Servers that accept and then go silent, before the headers or in the middle of the body,
// directly, through nginx, through the proxy or during the TLS handshake: each transfer ends with
// 28 once nothing arrived for the stall time-out, keeping what it had received. A server that is
// never silent for a second but sends two bytes a second, of the body or of header lines, hangs a
// transfer as surely: below the minimum speed for a whole stall time-out, it ends the same way.
TEST_F(HttpTransferTest, StalledServersEndAfterTheStallTimeout)
{
    const QByteArray content = randomBytes(200 * 1024, 21);
    ASSERT_TRUE(putFile("net/stall/stallbody_net.bin", content));
    ASSERT_TRUE(putFile("net/stall/stallbody_net.xml", "<Versions>\n" + QByteArray(100 * 1024, ' ') +
                                                           "<Version version=\"1.0\"/>\n</Versions>\n"));
    ASSERT_TRUE(putFile("component/hang_net/1/hang_net_1.7z", content));
    ASSERT_TRUE(putFile("net/trickle/trickle_net.bin", content));
    ASSERT_TRUE(putFile("net/trickle/trickleheaders_net.bin", content));
    ASSERT_TRUE(putFile("component/trickle_net/1/trickle_net_1.7z", content));
    const QString blackHole = blackHoleAddress();
    const struct
    {
        const char *what;
        QString url;
        QString proxy;
        bool partialBody;
    } cases[] = {
        {"no answer at all", faultBase() + "/hang_net/versions.xml", "", false},
        {"no answer, through nginx", httpBase() + "/component/hang_net/1/hang_net_1.7z", "", false},
        {"no answer, through the proxy", faultBase() + "/hang_net/x", proxyAddress(), false},
        {"proxy never answers", httpsBase() + "/main/test.gif", blackHole, false},
        {"TLS handshake never answered", "https://" + blackHole + "/main/test.gif", "", false},
        {"half of a package", faultBase() + "/net/stall/stallbody_net.bin", "", true},
        {"half of a version list", faultBase() + "/net/stall/stallbody_net.xml", "", true},
        {"body trickles", faultBase() + "/net/trickle/trickle_net.bin", "", true},
        {"body trickles through nginx", httpBase() + "/component/trickle_net/1/trickle_net_1.7z", "", true},
        {"body trickles through the proxy", faultBase() + "/net/trickle/trickle_net.bin", proxyAddress(),
         true},
        {"header lines trickle", faultBase() + "/net/trickle/trickleheaders_net.bin", "", false},
    };
    StallTimeout lowered(2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QElapsedTimer clock;
        clock.start();
        const Fetched got = fetch(c.url, ProxyMode::Direct, c.proxy);
        EXPECT_EQ(got.status, 28);
        EXPECT_GE(clock.elapsed(), 1500);
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_EQ(!got.body.isEmpty(), c.partialBody);
        EXPECT_EQ(got.digest, md5(got.body));
    }
}

// A server that sends its body in bursts, each enough to make a speed averaged over a few seconds
// look alive and none more than 7 s after the last, but fewer bytes than the minimum speed over a
// whole stall window of 8 s: the transfer ends with 28 within one window of the first window that
// fell below (the first whole window, ending at 8 s, holds two bursts; the next one holds only one),
// directly, through nginx and through the proxy. The server would go on for 60 s.
TEST_F(HttpTransferTest, BurstsBelowTheMinimumSpeedEndWithinAWindow)
{
    const QByteArray content = randomBytes(64 * 1024, 27);
    ASSERT_TRUE(putFile("net/burst/burst_net.bin", content));
    ASSERT_TRUE(putFile("component/burst_net/1/burst_net_1.7z", content));
    const struct
    {
        const char *what;
        QString url;
        QString proxy;
    } cases[] = {
        {"directly", faultBase() + "/net/burst/burst_net.bin", ""},
        {"through nginx", httpBase() + "/component/burst_net/1/burst_net_1.7z", ""},
        {"through the proxy", faultBase() + "/net/burst/burst_net.bin", proxyAddress()},
    };
    StallTimeout lowered(8);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QElapsedTimer clock;
        clock.start();
        const Fetched got = fetch(c.url, ProxyMode::Direct, c.proxy);
        EXPECT_EQ(got.status, 28);
        EXPECT_GE(clock.elapsed(), 8000);
        EXPECT_LT(clock.elapsed(), 16000);
        EXPECT_GE(got.body.size(), 600) << "the bursts arrived";
        EXPECT_TRUE(content.startsWith(got.body));
    }
}

// A body that trickles in steadily is no stall, however long it takes in total.
TEST_F(HttpTransferTest, SlowButSteadyBodyIsNoStall)
{
    const QByteArray content = randomBytes(640 * 1024, 22);
    ASSERT_TRUE(putFile("component/slow_net/1/slow_net_1.7z", content));
    StallTimeout lowered(1);
    const Fetched got = fetch(httpBase() + "/component/slow_net/1/slow_net_1.7z");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, content);
}

// A document that keeps coming well above the minimum speed still ends: documents have a total
// time limit of five stall windows (5 s with the stall time-out lowered to 1 s); the body here
// would take about 12 s.
TEST_F(HttpTransferTest, DocumentsEndAtTheirTotalTimeLimit)
{
    const QByteArray content = randomBytes(3 * 1024 * 1024, 26);
    ASSERT_TRUE(putFile("component/slow_net/3/slow_net_3.7z", content));
    StallTimeout lowered(1);
    DocumentTransfer document(QUrl(httpBase() + "/component/slow_net/3/slow_net_3.7z"));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(document.perform(), int(HttpTransfer::TimedOut));
    EXPECT_GE(clock.elapsed(), 4500);
    EXPECT_LT(clock.elapsed(), 9000);
    EXPECT_FALSE(document.body().isEmpty());
    EXPECT_LT(document.body().size(), content.size());
    EXPECT_TRUE(content.startsWith(document.body()));
}

TEST_F(HttpTransferTest, TimeLimitEndsTheWholeTransfer)
{
    const QByteArray content = randomBytes(2 * 1024 * 1024, 23);
    ASSERT_TRUE(putFile("component/slow_net/2/slow_net_2.7z", content));
    for (const QString &url :
         {httpBase() + "/component/slow_net/2/slow_net_2.7z", faultBase() + "/hang_net/limit"}) {
        SCOPED_TRACE(url.toStdString());
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        HttpTransfer http;
        http.prepare(QUrl(url), &buffer);
        http.setTimeLimit(2);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(http.perform(), int(HttpTransfer::TimedOut));
        EXPECT_LT(clock.elapsed(), 6000);
        EXPECT_LT(buffer.data().size(), content.size());
    }
}

TEST_F(HttpTransferTest, AtMostFiveRedirectsAreFollowed)
{
    const Fetched five = fetch(faultBase() + "/net/redirects_5");
    EXPECT_EQ(five.status, 200);
    EXPECT_EQ(five.body, QByteArray("arrived\n"));
    const Fetched six = fetch(faultBase() + "/net/redirects_6");
    EXPECT_EQ(six.status, int(HttpTransfer::TooManyRedirects));
    EXPECT_TRUE(six.body.isEmpty());
    const Fetched endless = fetch(faultBase() + "/net/redirects_100000");
    EXPECT_EQ(endless.status, int(HttpTransfer::TooManyRedirects));
}

// A body limit stops a body announced too large at once and one that grows beyond it as soon as
// it does; without a length the server cannot make the transfer write more than the limit.
TEST_F(HttpTransferTest, BodyLimitStopsBodiesThatGrowBeyondIt)
{
    const qint64 mib = 1024 * 1024;
    const QByteArray content = randomBytes(int(mib), 24);
    for (const char *name : {"oversize_net.bin", "overlong_net.bin", "plain_net.bin", "inflated_net.bin"})
        ASSERT_TRUE(putFile(QString("net/limit/") + name, content));
    const struct
    {
        const char *what;
        QString url;
        qint64 limit;
        int status;
        qint64 mostWritten;
    } cases[] = {
        {"exactly the limit", faultBase() + "/net/limit/plain_net.bin", mib, 200, mib},
        {"announced one byte too many", faultBase() + "/net/limit/plain_net.bin", mib - 1, 63, 0},
        {"no length, 50 MiB too many", faultBase() + "/net/limit/oversize_net.bin", mib, 63, mib},
        {"no length through nginx", httpBase() + "/component/oversize_net/1/oversize_net_1.7z", mib, 63, mib},
        {"a version list of 51 MiB", faultBase() + "/net/limit/oversize_net.bin", MaxDocumentBytes, 63,
         MaxDocumentBytes},
        {"announced 50 MiB beyond the limit", faultBase() + "/net/limit/inflated_net.bin", mib, 63, 0},
    };
    ASSERT_TRUE(putFile("component/oversize_net/1/oversize_net_1.7z", content));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        HttpTransfer http;
        http.prepare(QUrl(c.url), &buffer);
        http.setBodyLimit(c.limit);
        EXPECT_EQ(http.perform(), c.status);
        const QByteArray got = buffer.data();
        EXPECT_LE(got.size(), c.mostWritten);
        EXPECT_TRUE(got.startsWith(content.left(qMin(got.size(), content.size())))); // then the surplus
        if (c.status == 200) {
            EXPECT_EQ(got, content);
        }
    }
    // A length that is announced and then exceeded: libcurl reads no further than the length.
    const Fetched overlong = fetch(faultBase() + "/net/limit/overlong_net.bin");
    EXPECT_EQ(overlong.status, 200);
    EXPECT_EQ(overlong.body, content);
}

// Names with blanks, "#", "%" and Chinese characters reach the server as path segments.
TEST_F(HttpTransferTest, NamesArePercentEncodedSegments)
{
    const QByteArray content = "named\n";
    const QString package = QString::fromUtf8("数据 包%1");
    const QString file = QString::fromUtf8("2.0 测试#1.xml");
    ASSERT_TRUE(putFile("net/names/" + package + "/" + file, content));
    const LogMark accessLog("ZINDLE_TEST_ACCESS_LOG");
    for (const QString &base : {httpBase() + "/net/names", httpsBase() + "/net/names/"}) {
        SCOPED_TRACE(base.toStdString());
        const QUrl url = urlFromSegments(base, {package, file});
        ASSERT_TRUE(url.isValid());
        const Fetched got = fetch(QString::fromLatin1(url.toEncoded()));
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body, content);
    }
    EXPECT_EQ(urlFromSegments(httpBase(), {"a b", "c#d", "e%f", "g/h"}).toEncoded(),
              (httpBase() + "/a%20b/c%23d/e%25f/g%2Fh").toLatin1());
    EXPECT_FALSE(urlFromSegments("not a url", {"x"}).isValid());
    // Both requests reached nginx under the encoded path (its line is written after the answer).
    const QString encoded =
        "GET /net/names/%E6%95%B0%E6%8D%AE%20%E5%8C%85%251/2.0%20%E6%B5%8B%E8%AF%95%231.xml 200";
    const QStringList logged = accessLog.waitFor("/net/names/", 2);
    EXPECT_EQ(logged, QStringList({encoded, encoded})) << logged.join("\n").toStdString();
}

TEST_F(HttpTransferTest, UnpreparedHandleReportsBadArgument)
{
    HttpTransfer http;
    EXPECT_EQ(http.status(), 0);
    EXPECT_EQ(http.perform(), 43);
    EXPECT_EQ(http.bodyDigest(), md5(QByteArray()));
    EXPECT_EQ(http.contentLength(), 0);
}

} // namespace
