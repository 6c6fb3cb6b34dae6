// The install statistics report as nginx logs it: the eight query items in order, the
// signature, the machine identifier kept in the product settings, and when nothing is sent.
#include "net/install_report.h"
#include "platform/endpoints.h"
#include "platform/locations.h"
#include "servers/test_servers.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QUrlQuery>

#include <chrono>
#include <thread>

using namespace Zindle;

using namespace TestServers;

namespace {

// Matches a braced, lowercase hexadecimal GUID in 8-4-4-4-12 groups, the form the machine
// identifier is expected to take.
const QRegularExpression guidText("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$");

// Keeps a settings value as it was before the test.
class SavedValue
{
public:
    SavedValue(QSettings &store, const QString &key) : store_(store), key_(key)
    {
        // Presence is recorded apart from the value, so that a key that was absent is removed
        // again rather than restored as an empty value.
        existed_ = store_.contains(key_);
        value_ = store_.value(key_);
    }
    ~SavedValue()
    {
        if (existed_)
            store_.setValue(key_, value_);
        else
            store_.remove(key_);
        // Syncing writes the restored state back to storage, so a store opened later by another
        // test reads it.
        store_.sync();
    }

private:
    // Only a reference is held: the guard must be declared after its store, so that it is
    // destroyed, and restores the value, first.
    QSettings &store_;
    QString key_;
    bool existed_;
    QVariant value_;
};

// Analytics log lines that arrive after `before` lines, waiting up to two seconds for `count`.
QStringList newReports(int before, int count)
{
    QElapsedTimer clock;
    clock.start();
    QStringList lines;
    do {
        // The whole log is read again on each pass, and the lines that were there before the sends
        // are skipped.
        lines = logLines("ZINDLE_TEST_ANALYTICS_LOG").mid(before);
        if (lines.size() >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (clock.elapsed() < 2000);
    // After two seconds this returns whatever lines it has, which may be fewer than `count`, so
    // callers check the size themselves.
    return lines;
}

class InstallReportTest : public ::testing::Test
{
protected:
    // A failed assertion in SetUp skips the test body.
    void SetUp() override { ASSERT_TRUE(available()) << "the servers fixture did not run"; }
};

TEST_F(InstallReportTest, MachineUuidIsCreatedOnceAndKept)
{
    ProductStore store;
    SavedValue saved(store, "MachineUuid");
    // The identifier is removed and synced first, so that loadMachineUuid finds none and has to
    // create one.
    store.remove("MachineUuid");
    store.sync();

    const QString first = loadMachineUuid();
    EXPECT_TRUE(guidText.match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(loadMachineUuid(), first);
    // A newly opened store reads from storage, which shows that the identifier was saved and is
    // not only held in memory.
    ProductStore reopened;
    EXPECT_EQ(reopened.value("MachineUuid").toString(), first);

    // Once the stored identifier is removed, the next load makes a new one that differs from the
    // first.
    reopened.remove("MachineUuid");
    reopened.sync();
    const QString second = loadMachineUuid();
    EXPECT_TRUE(guidText.match(second).hasMatch());
    EXPECT_NE(second, first);
}

TEST_F(InstallReportTest, ReportUrlCarriesTheItemsInOrderWithTheSignature)
{
    UninstallStore uninstall;
    // Keys are relative to the "qe" group from here on, including the key the guard restores.
    uninstall.beginGroup("qe");
    SavedValue savedVersion(uninstall, "DisplayVersion");
    uninstall.setValue("DisplayVersion", "3.2.1");
    uninstall.sync();

    // The timestamp is passed in, so the time item and the signature are fixed and can be compared
    // exactly.
    const QUrl url = installReportUrl(SetupMode::Update, 1700000000123);
    EXPECT_EQ(url.toString(QUrl::RemoveQuery), setting("ZINDLE_ANALYTICS_URL") + "/c.gif");
    // FullyDecoded keeps the items in the order they appear in the query, which is what the order
    // check depends on.
    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    const QStringList keys = {"act", "time", "key", "prodid", "cliver", "code", "from", "type"};
    ASSERT_EQ(items.size(), keys.size());
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ(items[i].first, keys[i]);
    EXPECT_EQ(items[0].second, QString("pcclientinstall"));
    EXPECT_EQ(items[1].second, QString("1700000000123"));
    // The key is the hex MD5 of the act, then the time, then the signing text, concatenated with
    // no separator. That gives 32 hex digits.
    const QByteArray expectedKey =
        QCryptographicHash::hash("pcclientinstall1700000000123" + endpoints().signingText,
                                 QCryptographicHash::Md5)
            .toHex();
    EXPECT_EQ(items[2].second, QString::fromLatin1(expectedKey));
    EXPECT_EQ(items[3].second, QString("zezuzerez"));
    EXPECT_EQ(items[4].second, QString("3.2.1"));
    EXPECT_EQ(items[5].second, loadMachineUuid());
    EXPECT_EQ(items[6].second, QString("zururiru"));
    // Update is reported as type 2. The next test shows Install as type 1.
    EXPECT_EQ(items[7].second, QString("2"));
    EXPECT_EQ(endpoints().signingText.size(), 13);
}

TEST_F(InstallReportTest, OnlySuccessfulInstallsAndUpdatesAreReported)
{
    UninstallStore uninstall;
    uninstall.beginGroup("qe");
    SavedValue savedVersion(uninstall, "DisplayVersion");
    // With no DisplayVersion stored, the report carries an empty cliver item.
    uninstall.remove("DisplayVersion");
    uninstall.sync();

    const int before = logLines("ZINDLE_TEST_ANALYTICS_LOG").size();
    // The three calls here, a failed run and the two uninstall modes, log nothing. Only the two
    // calls below reach the log.
    sendInstallReport(false, SetupMode::Install);  // failed run
    sendInstallReport(true, SetupMode::Uninstall); // uninstallation
    sendInstallReport(false, SetupMode::Uninstall);
    // Both timestamps bracket only the two successful sends, so each reported time must fall
    // between them.
    const qint64 sentAfter = QDateTime::currentMSecsSinceEpoch();
    sendInstallReport(true, SetupMode::Install);
    sendInstallReport(true, SetupMode::Update);
    const qint64 sentBefore = QDateTime::currentMSecsSinceEpoch();

    const QStringList lines = newReports(before, 2);
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    const QString machine = loadMachineUuid();
    // The Install report is sent before the Update report, so the type is expected to step from 1
    // to 2 in log order.
    int type = 1;
    for (const QString &line : lines) {
        SCOPED_TRACE(line.toStdString());
        const QStringList fields = line.split(' ');
        ASSERT_EQ(fields.size(), 3);
        EXPECT_EQ(fields[0], QString("GET"));
        EXPECT_EQ(fields[2], QString("200"));
        // A log line holds the method, the request path with its query, and the status. A dummy
        // scheme and host are prefixed so that QUrl can parse the path.
        const QUrl logged("http://host" + fields[1]);
        EXPECT_EQ(logged.path(), QString("/c.gif"));
        const QList<QPair<QString, QString>> items = QUrlQuery(logged).queryItems(QUrl::FullyDecoded);
        ASSERT_EQ(items.size(), 8);
        const QStringList order = {"act", "time", "key", "prodid", "cliver", "code", "from", "type"};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(items[i].first, order[i]);
        const qint64 time = items[1].second.toLongLong();
        EXPECT_GE(time, sentAfter);
        EXPECT_LE(time, sentBefore);
        const QByteArray key = QCryptographicHash::hash(items[0].second.toUtf8() + items[1].second.toUtf8() +
                                                            endpoints().signingText,
                                                        QCryptographicHash::Md5)
                                   .toHex();
        EXPECT_EQ(items[2].second, QString::fromLatin1(key));
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(items[2].second).hasMatch());
        EXPECT_EQ(items[4].second, QString()) << "no DisplayVersion: empty cliver";
        EXPECT_EQ(items[5].second, machine) << "the same code in every report";
        EXPECT_EQ(items[7].second, QString::number(type++));
    }
}

// A stalled or trickling analytics endpoint never keeps a finished install waiting: the report
// gives up after its time limit, whatever the stall time-out is.
TEST_F(InstallReportTest, ReportGivesUpAfterItsTimeLimit)
{
    // A 4 MiB body on the slow path cannot arrive in full within the report's time limit.
    ASSERT_TRUE(putFile("component/slow_netreport/c.gif", randomBytes(4 * 1024 * 1024, 41)));
    // The three endpoints are one that never answers, one that hangs, and one that trickles.
    const QString urls[] = {
        "http://" + blackHoleAddress() + "/c.gif",
        "http://127.0.0.1:" + setting("ZINDLE_TEST_FAULT_PORT") + "/hang_netreport/c.gif",
        httpBase() + "/component/slow_netreport/c.gif",
    };
    for (const QString &url : urls) {
        SCOPED_TRACE(url.toStdString());
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(sendReportRequest(QUrl(url)), 28);
        // Each attempt must last close to the time limit, no less than a second under it and less
        // than three seconds over it.
        EXPECT_GE(clock.elapsed(), (ReportTimeLimitSeconds - 1) * 1000);
        EXPECT_LT(clock.elapsed(), (ReportTimeLimitSeconds + 3) * 1000);
    }
    // The normal endpoint still answers 200, so the failures above come from the stalls and not
    // from the request.
    EXPECT_EQ(sendReportRequest(QUrl(httpBase() + "/c.gif")), 200);
}

} // namespace
