// HttpTransfer against the loopback servers: bodies and digests, error statuses with their
// pages, header parsing, redirects, entity tags, refusing devices, failed connections and the
// proxy choice.
#include "net/http_transfer.h"
#include "servers/test_servers.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QRandomGenerator>

#include <thread>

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
    ASSERT_TRUE(putFile("h3/http/together.bin", content));
    Fetched first, second;
    std::thread a([&] { first = fetch(httpsBase() + "/h3/http/together.bin"); });
    std::thread b([&] { second = fetch(httpBase() + "/h3/http/together.bin"); });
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
    ASSERT_TRUE(putFile("h3/http/body.bin", content));
    for (const QString &base : {httpBase(), httpsBase()}) {
        SCOPED_TRACE(base.toStdString());
        const Fetched got = fetch(base + "/h3/http/body.bin");
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body, content);
        EXPECT_EQ(got.digest, md5(content));
    }
}

TEST_F(HttpTransferTest, EmptyBodyGivesTheDigestOfNothing)
{
    ASSERT_TRUE(putFile("h3/http/empty.txt", QByteArray()));
    const Fetched got = fetch(httpsBase() + "/h3/http/empty.txt");
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(got.body.isEmpty());
    EXPECT_EQ(got.digest, md5(QByteArray()));
    EXPECT_EQ(got.digest.toHex(), QByteArray("d41d8cd98f00b204e9800998ecf8427e"));
}

TEST_F(HttpTransferTest, ErrorStatusesArriveWithTheirErrorPage)
{
    const Fetched missing = fetch(httpBase() + "/h3/http/never-there.bin");
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.body.contains("404"));
    EXPECT_EQ(missing.digest, md5(missing.body));

    for (const QString &url : {httpBase() + "/component/err500_h3/1/err500_h3_1.7z",
                               httpsBase() + "/err500_h3/1/err500_h3_1.7z"}) {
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
    http.prepare(QUrl(httpBase() + "/headers_h3"), &buffer);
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

TEST_F(HttpTransferTest, EntityTagRoundTripsWithItsQuotes)
{
    ASSERT_TRUE(putFile("h3/bin/versions.xml", "<Versions><Version version=\"1.0\"/></Versions>\n"));
    const QString url = httpsBase() + "/h3/bin/versions.xml";
    QBuffer first;
    first.open(QIODevice::WriteOnly);
    HttpTransfer initial;
    initial.prepare(QUrl(url), &first);
    ASSERT_EQ(initial.perform(), 200);
    const QString tag = initial.responseHeader("ETag");
    ASSERT_GE(tag.size(), 3);
    EXPECT_TRUE(tag.startsWith('"') && tag.endsWith('"')) << tag.toStdString();

    QBuffer second;
    second.open(QIODevice::WriteOnly);
    HttpTransfer conditional;
    conditional.prepare(QUrl(url), &second);
    conditional.setRequestHeader("If-None-Match", tag);
    EXPECT_EQ(conditional.perform(), 304);
    EXPECT_TRUE(second.data().isEmpty());
    EXPECT_EQ(conditional.responseHeader("ETag"), tag);

    QBuffer third;
    third.open(QIODevice::WriteOnly);
    HttpTransfer stale;
    stale.prepare(QUrl(url), &third);
    stale.setRequestHeader("If-None-Match", "\"not-the-tag\"");
    EXPECT_EQ(stale.perform(), 200);
    EXPECT_EQ(third.data(), first.data());
}

TEST_F(HttpTransferTest, FullDeviceEndsWithWriteErrorAndDigestOfAcceptedBytes)
{
    // The device fills up within the first write, at the last write after the body ended, or
    // while later parts of a body of several MiB still arrive.
    const QByteArray content = randomBytes(3 * 1024 * 1024 + 12345, 2);
    ASSERT_TRUE(putFile("h3/http/full.bin", content));
    for (qint64 capacity :
         {qint64(0), qint64(1000), qint64(150 * 1024), qint64(1536 * 1024), qint64(content.size() - 1)}) {
        SCOPED_TRACE(capacity);
        LimitedDevice device(capacity);
        HttpTransfer http;
        http.prepare(QUrl(httpBase() + "/h3/http/full.bin"), &device);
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
    ASSERT_TRUE(putFile("component/truncated_h3/1/truncated_h3_1.7z", content));
    const Fetched got = fetch(httpBase() + "/component/truncated_h3/1/truncated_h3_1.7z");
    EXPECT_EQ(got.status, 18);
    EXPECT_LT(got.body.size(), content.size());
    EXPECT_EQ(got.body, content.left(got.body.size()));
    EXPECT_EQ(got.digest, md5(got.body));
}

TEST_F(HttpTransferTest, HeadReportsTheAnnouncedLengthOrMinusOne)
{
    const QByteArray content = randomBytes(12345, 4);
    ASSERT_TRUE(putFile("component/nolength_h3/1/nolength_h3_1.7z", content));
    ASSERT_TRUE(putFile("h3/http/sized.bin", content));
    struct Case
    {
        QString url;
        qint64 length;
    };
    const Case cases[] = {
        {httpBase() + "/h3/http/sized.bin", 12345},
        {httpsBase() + "/h3/http/sized.bin", 12345},
        {httpBase() + "/component/nolength_h3/1/nolength_h3_1.7z", -1},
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
    const QString target = "http://127.0.0.2:" + setting("ZINDLE_TEST_HTTP_PORT") + "/main/test.gif";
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
    const QStringList proxied = logLines("ZINDLE_TEST_PROXY_LOG");
    EXPECT_GE(proxied.filter("GET " + target).size(), 2);

    setDiscoveredProxy(saved);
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
