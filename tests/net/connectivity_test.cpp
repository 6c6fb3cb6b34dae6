// Proxy list conversion, proxy discovery from the user's Internet settings (manual list and
// configuration scripts served by the loopback nginx) and the connectivity probe race.
#include "log_mark.h"
#include "net/connectivity.h"
#include "net/http_transfer.h"
#include "platform/handles.h"
#include "servers/internet_settings.h"
#include "servers/test_servers.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>

#include <windows.h>

#include <chrono>
#include <thread>

using namespace Zindle;

using namespace TestServers;

namespace {

// The entry for the URL's scheme wins; a plain entry serves the rest.
TEST(ConvertProxyList, EntryForTheScheme)
{
    const struct
    {
        const char *list;
        const char *scheme;
        const char *converted;
    } cases[] = {
        {"", "https", ""},
        {"DIRECT", "https", ""},
        {"proxy.example:8080", "https", "proxy.example:8080"},
        {"proxy.example:8080", "http", "proxy.example:8080"},
        {"http=hp:80;https=sp:443", "https", "sp:443"},
        {"http=hp:80;https=sp:443", "http", "hp:80"},
        {"HTTPS=sp:443", "https", "sp:443"},
        {"http=hp:80;https=sp:443;ftp=fp:21", "https", "sp:443"},
        {"http=hp:80 https=sp:443", "https", "sp:443"},
        {" https=sp:443 ; ", "https", "sp:443"},
        {"ftp=fp:21;plain:3128", "https", "plain:3128"},
        {"plain:3128;https=sp:443", "https", "sp:443"},
        {"http=hp:80", "https", ""},
        {"DIRECT;plain:3128", "https", ""},
        {"https=http://sp:443", "https", "http://sp:443"},
        {"socks=s:1080", "https", "socks4://s:1080"},
        {"socks=socks5://s:1080;http=hp:80", "https", "socks5://s:1080"},
        {"socks=s:1080;plain:3128", "https", "plain:3128"},
        {";;", "https", ""},
    };
    // The expected strings are compared as std::string, so a failure prints both values readably.
    for (const auto &c : cases)
        EXPECT_EQ(convertProxyList(QString::fromLatin1(c.list), QString::fromLatin1(c.scheme)).toStdString(),
                  c.converted)
            << c.list << " for " << c.scheme;
}

// Every test here rewrites the Internet settings and the process-wide discovered proxy, and the
// fixture puts both back.
class ProxySettingsTest : public ::testing::Test
{
protected:
    // Saves the discovered proxy before any case changes it, so TearDown can restore it for the
    // tests that follow.
    void SetUp() override
    {
        // Every case needs the loopback servers, so the test stops here when they are missing.
        ASSERT_TRUE(available()) << "the servers fixture did not run";
        savedProxy = discoveredProxy();
    }
    void TearDown() override { setDiscoveredProxy(savedProxy); }

    // An ASSERT inside this static helper returns only from the helper, so a failed write is
    // reported but the calling test goes on.
    static void useSettings(const ConnectionSettings &settings)
    {
        ASSERT_TRUE(writeConnectionSettings(settings));
    }

    // Waits until every probe attempt record was freed; false after thirty seconds.
    static bool attemptsFreed()
    {
        // Polls every 20 ms, and counts again after the loop, so a count that reaches zero during
        // the last sleep still passes.
        QElapsedTimer clock;
        clock.start();
        while (probeAttemptsAlive() != 0 && clock.elapsed() < 30000)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return probeAttemptsAlive() == 0;
    }

    QString probeUrl() const { return httpsBase() + "/main/test.gif"; }
    // The expected digest comes from the environment as hex and is turned into raw bytes, the form
    // probeConnectivity compares.
    QByteArray probeDigest() const { return QByteArray::fromHex(setting("ZINDLE_PROBE_MD5").toLatin1()); }
    // An HTTPS server that the probe cannot reach directly; the cases treat it as reachable only
    // through the proxy.
    QString unreachedProbeUrl() const { return setting("ZINDLE_TEST_UNREACHED_HTTPS") + "/main/test.gif"; }
    // A loopback port that the cases treat as down, both as a server and as a proxy.
    QString deadAddress() const { return "127.0.0.1:" + setting("ZINDLE_TEST_DEAD_PORT"); }

    // A fixture member, so it is created and destroyed with each test, around all of that test's
    // useSettings calls.
    ConnectionSettingsRestorer restorer;
    QString savedProxy;
};

TEST_F(ProxySettingsTest, DiscoveryFollowsTheInternetSettings)
{
    const QUrl target(probeUrl());
    const std::string proxy = proxyAddress().toStdString();
    const std::string pac = setting("ZINDLE_TEST_PAC_URL").toStdString();
    const std::string directPac = setting("ZINDLE_TEST_DIRECT_PAC_URL").toStdString();
    // A configuration script comes before the manual list. When the script answers DIRECT, the
    // manual list is used; when the script is missing too, the result is no proxy.
    const struct
    {
        const char *what;
        ConnectionSettings settings;
        QString expected;
    } cases[] = {
        {"direct", {false, "", ""}, ""},
        {"manual host:port", {false, proxy, ""}, proxyAddress()},
        {"manual per scheme", {false, "http=other:1;https=" + proxy, ""}, proxyAddress()},
        {"manual DIRECT", {false, "DIRECT", ""}, ""},
        {"script naming the proxy", {false, "", pac}, proxyAddress()},
        {"script first, manual list ignored", {false, "other:1", pac}, proxyAddress()},
        {"script says DIRECT, manual list used", {false, proxy, directPac}, proxyAddress()},
        {"script says DIRECT", {false, "", directPac}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes its own settings, so no case depends on the one before it.
        useSettings(c.settings);
        EXPECT_EQ(discoverSystemProxy(target), c.expected);
    }
}

TEST_F(ProxySettingsTest, AutoProxyQueryWithScripts)
{
    const QUrl target(probeUrl());
    EXPECT_EQ(queryAutoProxy(target, setting("ZINDLE_TEST_PAC_URL")), proxyAddress());
    EXPECT_EQ(queryAutoProxy(target, setting("ZINDLE_TEST_DIRECT_PAC_URL")), QString());
    // A script that cannot be fetched gives the same empty answer as a script that returns DIRECT.
    EXPECT_EQ(queryAutoProxy(target, httpBase() + "/net/no-such-script.pac"), QString());
}

TEST_F(ProxySettingsTest, DirectAccessWinsWithoutAProxy)
{
    useSettings({false, "", ""});
    // The sentinel shows that a probe decided by the direct attempt does not write the discovered
    // proxy.
    setDiscoveredProxy("sentinel:1");
    EXPECT_EQ(probeConnectivity(probeUrl(), probeDigest()), 1);
    EXPECT_EQ(discoveredProxy(), QString("sentinel:1")) << "a direct success leaves it alone";
    EXPECT_TRUE(attemptsFreed());
}

TEST_F(ProxySettingsTest, OnlyTheProxyReachesTheServer)
{
    useSettings({false, proxyAddress().toStdString(), ""});
    setDiscoveredProxy(QString());
    // Taken before the probe, so the lines it waits for can be matched against this probe's tunnel
    // alone.
    const LogMark proxyLog("ZINDLE_TEST_PROXY_LOG");
    EXPECT_EQ(probeConnectivity(unreachedProbeUrl(), probeDigest()), 0);
    EXPECT_EQ(discoveredProxy(), proxyAddress());
    // This probe's own tunnel (the proxy logs it before it connects).
    const QString tunnel = "CONNECT 127.0.0.2:" + setting("ZINDLE_TEST_HTTPS_PORT") + " HTTP/1.1";
    // Exactly one CONNECT line is expected: the direct attempt never passes through the proxy, and
    // the winning attempt opens one tunnel.
    const QStringList tunnels = proxyLog.waitFor(tunnel);
    EXPECT_EQ(tunnels, QStringList(tunnel)) << tunnels.join("\n").toStdString();
    EXPECT_TRUE(attemptsFreed());
}

// A network reachable only through a proxy named per scheme in the Internet settings.
TEST_F(ProxySettingsTest, PerSchemeProxyReachesTheServer)
{
    const std::string p = proxyAddress().toStdString();
    const std::string dead = deadAddress().toStdString();
    // Only the https entry, or a plain entry, decides. Dead http and ftp entries do not stop a
    // working https entry. A dead https entry makes the probe fail, even with a working http
    // entry.
    const struct
    {
        std::string list;
        int result;
    } cases[] = {
        {"http=" + p + ";https=" + p, 0},
        {"https=" + p, 0},
        {"http=" + dead + ";https=" + p + ";ftp=" + dead, 0},
        {"ftp=" + dead + ";" + p, 0},
        {"http=" + p, -1}, // nothing named for https and no plain entry: no proxy
        {"http=" + p + ";https=" + dead, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list);
        useSettings({false, c.list, ""});
        setDiscoveredProxy(QString());
        EXPECT_EQ(probeConnectivity(unreachedProbeUrl(), probeDigest()), c.result);
        // The discovered proxy is written only when the proxy attempt decided the probe; when the
        // probe fails it stays empty.
        EXPECT_EQ(discoveredProxy(), c.result == 0 ? proxyAddress() : QString());
    }
    EXPECT_TRUE(attemptsFreed());
}

TEST_F(ProxySettingsTest, ProxyFromAConfigurationScript)
{
    useSettings({false, "", setting("ZINDLE_TEST_PAC_URL").toStdString()});
    setDiscoveredProxy(QString());
    EXPECT_EQ(probeConnectivity(unreachedProbeUrl(), probeDigest()), 0);
    EXPECT_EQ(discoveredProxy(), proxyAddress());
    EXPECT_TRUE(attemptsFreed());
}

TEST_F(ProxySettingsTest, BothAttemptsFailing)
{
    // Every failure returns -1 and leaves the sentinel in place. A missing probe image fails even
    // though the proxy itself works.
    const struct
    {
        const char *what;
        ConnectionSettings settings;
        QString url;
    } cases[] = {
        {"no proxy, server down", {false, "", ""}, "https://" + deadAddress() + "/main/test.gif"},
        {"proxy down, server down",
         {false, deadAddress().toStdString(), ""},
         "https://" + deadAddress() + "/main/test.gif"},
        {"proxy down, server unreachable", {false, deadAddress().toStdString(), ""}, unreachedProbeUrl()},
        {"DIRECT only, server unreachable", {false, "DIRECT", ""}, unreachedProbeUrl()},
        {"host does not resolve", {false, "", ""}, "https://zindle-probe.invalid/main/test.gif"},
        {"probe image missing",
         {false, proxyAddress().toStdString(), ""},
         httpsBase() + "/net/none/test.gif"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        useSettings(c.settings);
        setDiscoveredProxy("sentinel:2");
        EXPECT_EQ(probeConnectivity(c.url, probeDigest()), -1);
        EXPECT_EQ(discoveredProxy(), QString("sentinel:2"));
    }
    EXPECT_TRUE(attemptsFreed());
}

TEST_F(ProxySettingsTest, CaptivePortalImageFailsTheDigest)
{
    const QString captive = httpsBase() + "/captive/main/test.gif";
    // The captive path serves an image whose digest does not match, and it fails with and without
    // a proxy in the settings.
    for (const std::string &proxy : {std::string(), proxyAddress().toStdString()}) {
        SCOPED_TRACE(proxy);
        useSettings({false, proxy, ""});
        EXPECT_EQ(probeConnectivity(captive, probeDigest()), -1);
    }
    useSettings({false, "", ""});
    EXPECT_EQ(probeConnectivity(captive, QByteArray()), 1) << "an empty digest accepts any body";
    EXPECT_TRUE(attemptsFreed());
}

// The proxy attempt is still waiting for its configuration script (5 s) when the direct attempt
// wins; it finishes later on its own and frees the shared record. Repeated by net_probe_threads.
TEST_F(ProxySettingsTest, LosingAttemptFinishesLateAndFreesItsRecord)
{
    // The script's URL goes through the stall path, so the proxy attempt is still waiting on the
    // script after the direct attempt has already won.
    ASSERT_TRUE(putFile("component/stall_netpac/proxy.pac",
                        QByteArray("function FindProxyForURL(url, host) { return \"PROXY ") +
                            proxyAddress().toLatin1() + "\"; }\n"));
    // WinHTTP keeps a script for a minute per address: a new address each time keeps it slow.
    static int round = 0;
    const QString script = httpBase() +
                           "/component/stall_netpac/proxy.pac?round=" + QString::number(++round) +
                           "&t=" + QString::number(QDateTime::currentMSecsSinceEpoch());
    useSettings({false, "", script.toStdString()});
    // Waits until earlier records are gone, so the count checked after the probe belongs to this
    // probe alone.
    ASSERT_TRUE(attemptsFreed());
    setDiscoveredProxy(QString());
    EXPECT_EQ(probeConnectivity(probeUrl(), probeDigest()), 1);
    EXPECT_GE(probeAttemptsAlive(), 1) << "the losing attempt is still running";
    // A setup run that ended now would end its process at once instead of returning. (The
    // winner's thread may also still be on its way out.)
    EXPECT_GE(probeAttemptThreadsRunning(), 1) << "the losing attempt's thread is not counted";
    EXPECT_TRUE(discoveredProxy().isEmpty());
    EXPECT_TRUE(attemptsFreed());
    QElapsedTimer clock;
    clock.start();
    // Waits up to 5 s for the losing attempt's thread to leave the count once its record was
    // freed.
    while (probeAttemptThreadsRunning() != 0 && clock.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(probeAttemptThreadsRunning(), 0) << "an ended attempt's thread is still counted";
    EXPECT_TRUE(discoveredProxy().isEmpty()) << "a late success changes nothing";
}

// Both attempts can succeed; whichever signals first decides.
TEST_F(ProxySettingsTest, BothAttemptsSucceedingFirstOneDecides)
{
    useSettings({false, proxyAddress().toStdString(), ""});
    setDiscoveredProxy(QString());
    const int result = probeConnectivity(probeUrl(), probeDigest());
    // Both attempts can reach the server, so either result is accepted. The discovered proxy must
    // match whichever attempt decided.
    ASSERT_TRUE(result == 0 || result == 1) << result;
    EXPECT_EQ(discoveredProxy(), result == 0 ? proxyAddress() : QString());
    EXPECT_TRUE(attemptsFreed());
}

// A server or proxy that accepts and then never answers, or answers two bytes a second: the
// attempt ends after the stall time-out (lowered here), so the probe decides without it or ends
// with -1 in bounded time.
TEST_F(ProxySettingsTest, AttemptThatNeverAnswersDoesNotHoldTheProbe)
{
    // The stall time-out is lowered to 2 s for the rest of this test, so a silent attempt ends
    // long before the 15 s bound.
    StallTimeout lowered(2);
    const QString blackHole = blackHoleAddress();
    const QString hangingImage =
        "http://127.0.0.1:" + setting("ZINDLE_TEST_FAULT_PORT") + "/hang_net/test.gif";
    // Two bytes a second, never silent for a second (for 30 s, then the connection closes).
    ASSERT_TRUE(putFile("trickle_net/test.gif", randomBytes(100, 41)));
    const QString tricklingImage =
        "http://127.0.0.1:" + setting("ZINDLE_TEST_FAULT_PORT") + "/trickle_net/test.gif";
    const struct
    {
        const char *what;
        ConnectionSettings settings;
        QString url;
        int result;
    } cases[] = {
        {"proxy never answers, direct works", {false, blackHole.toStdString(), ""}, probeUrl(), 1},
        {"proxy never answers, direct refused",
         {false, blackHole.toStdString(), ""},
         unreachedProbeUrl(),
         -1},
        {"server never answers, no proxy", {false, "", ""}, hangingImage, -1},
        {"server never answers, through the proxy too",
         {false, proxyAddress().toStdString(), ""},
         hangingImage,
         -1},
        {"server trickles, no proxy", {false, "", ""}, tricklingImage, -1},
        {"server trickles, through the proxy too",
         {false, proxyAddress().toStdString(), ""},
         tricklingImage,
         -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        useSettings(c.settings);
        setDiscoveredProxy(QString());
        QElapsedTimer clock;
        clock.start();
        // The digest is passed only where success is expected. An empty digest accepts any body,
        // so a -1 in the other cases must come from the time-out and not from a digest mismatch.
        EXPECT_EQ(probeConnectivity(c.url, c.result == 1 ? probeDigest() : QByteArray()), c.result);
        EXPECT_LT(clock.elapsed(), 15000);
        // None of these cases has a proxy attempt that decides, so nothing may be discovered.
        EXPECT_TRUE(discoveredProxy().isEmpty());
    }
    EXPECT_TRUE(attemptsFreed());
}

// The probe again and again, each time with a proxy attempt that ends at once: every run ends
// with the direct attempt's result. Repeated further by net_probe_threads.
TEST_F(ProxySettingsTest, ProbeManyTimesInARow)
{
    // The 2 s stall time-out keeps the black-hole case short enough to run ten rounds.
    StallTimeout lowered(2);
    const QString blackHole = blackHoleAddress();
    const struct
    {
        const char *what;
        ConnectionSettings settings;
        QString url;
        int result;
        int rounds;
    } cases[] = {
        {"both fail fast", {false, deadAddress().toStdString(), ""}, unreachedProbeUrl(), -1, 40},
        {"no proxy, direct succeeds", {false, "", ""}, probeUrl(), 1, 80},
        {"DIRECT, direct succeeds", {false, "DIRECT", ""}, probeUrl(), 1, 40},
        {"only the proxy succeeds", {false, proxyAddress().toStdString(), ""}, unreachedProbeUrl(), 0, 40},
        {"proxy never answers, direct succeeds", {false, blackHole.toStdString(), ""}, probeUrl(), 1, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        useSettings(c.settings);
        for (int round = 0; round < c.rounds; ++round) {
            // The discovered proxy is cleared in each round, so the proxy case must discover the
            // proxy again every time.
            setDiscoveredProxy(QString());
            QElapsedTimer clock;
            clock.start();
            // The ASSERT checks stop at the first round that goes wrong, instead of repeating the
            // failure for every remaining round.
            ASSERT_EQ(probeConnectivity(c.url, probeDigest()), c.result) << "round " << round;
            ASSERT_LT(clock.elapsed(), 15000) << "round " << round;
        }
    }
    EXPECT_TRUE(attemptsFreed());
}

TEST_F(ProxySettingsTest, ExportedProbeUsesTheUpdateServer)
{
    useSettings({false, "", ""});
    setDiscoveredProxy(QString());
    // Without a proxy in the settings, the exported probe must be decided by the direct attempt.
    EXPECT_EQ(checkConnective(), 1);
    EXPECT_TRUE(discoveredProxy().isEmpty());
    EXPECT_TRUE(attemptsFreed());
}

// checkConnective reads the update server from the environment once per process, so the case
// where only the proxy reaches it runs in a child process of this test program.
TEST_F(ProxySettingsTest, ExportedProbeChoosesTheProxyWhenOnlyItWorks)
{
    // The branch taken in the child process: there the update server is the unreached one, so only
    // the proxy attempt can succeed.
    if (qEnvironmentVariableIsSet("ZINDLE_H3_PROBE_CHILD")) {
        EXPECT_EQ(checkConnective(), 0);
        EXPECT_EQ(discoveredProxy(), proxyAddress());
        return;
    }
    useSettings({false, proxyAddress().toStdString(), ""});
    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    // The filter makes the child run this test alone, and it takes the branch above.
    std::wstring command = L"\"" + std::wstring(self) +
                           L"\" --gtest_filter=ProxySettingsTest.ExportedProbeChoosesTheProxyWhenOnlyItWorks";
    // The child inherits this process's environment, because CreateProcessW gets no environment
    // block, so both variables are set just before the start.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"ZINDLE_H3_PROBE_CHILD", L"1"));
    ASSERT_TRUE(::SetEnvironmentVariableW(L"ZINDLE_UPDATE_URL",
                                          setting("ZINDLE_TEST_UNREACHED_HTTPS").toStdWString().c_str()));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const BOOL started = ::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                          &startup, &process);
    ::SetEnvironmentVariableW(L"ZINDLE_H3_PROBE_CHILD", nullptr);
    ::SetEnvironmentVariableW(L"ZINDLE_UPDATE_URL", setting("ZINDLE_UPDATE_URL").toStdWString().c_str());
    // Checked only after both variables were put back, so a failed start leaves this process's
    // environment as it was.
    ASSERT_TRUE(started);
    const UniqueHandle child(process.hProcess), childThread(process.hThread);
    // Allows two minutes for the child's whole run before the test gives up waiting.
    ASSERT_EQ(::WaitForSingleObject(child.get(), 120000), WAIT_OBJECT_0);
    // Starts at a nonzero value, so if the exit code cannot be read, the check fails rather than
    // passes.
    DWORD exitCode = 99;
    ::GetExitCodeProcess(child.get(), &exitCode);
    EXPECT_EQ(exitCode, 0u) << "the child's checkConnective did not choose the proxy";
}

} // namespace
