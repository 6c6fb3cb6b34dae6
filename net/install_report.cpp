// The install statistics report and the per-machine identifier it carries.
#include "net/install_report.h"

#include "net/document_transfer.h"
#include "platform/endpoints.h"
#include "platform/locations.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUrlQuery>

namespace Zindle {

namespace {

const QString machineUuidKey = QStringLiteral("MachineUuid");

QString installedClientVersion()
{
    return InstallationUninstallEntry().value(DisplayVersionValue).toString();
}

} // namespace

// Creates and stores an identifier only when the "MachineUuid" key is missing from the product
// store, then returns whatever the store holds under that key.
QString loadMachineUuid()
{
    ProductStore store;
    if (!store.childKeys().contains(machineUuidKey)) {
        const QString created = createMachineGuid();
        store.setValue(machineUuidKey, created);
        store.sync();
        // When the store reports an error after the sync, the new identifier is returned as it is,
        // so each such call creates another one.
        if (store.status() != QSettings::NoError)
            return created;
    }
    return store.value(machineUuidKey).toString();
}

QUrl installReportUrl(SetupMode setupMode, qint64 timeMs)
{
    const Endpoints &e = endpoints();
    const QString act = QStringLiteral("pcclientinstall");
    const QString time = QString::number(timeMs);
    // The key is the lower-case hex MD5 of act, time and the endpoint's signing text joined, e.g.
    // "pcclientinstall" + "1234" + signingText for timeMs 1234.
    const QByteArray key =
        QCryptographicHash::hash(act.toUtf8() + time.toUtf8() + e.signingText, QCryptographicHash::Md5)
            .toHex();

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("act"), act);
    query.addQueryItem(QStringLiteral("time"), time);
    query.addQueryItem(QStringLiteral("key"), QString::fromLatin1(key));
    query.addQueryItem(QStringLiteral("prodid"), QStringLiteral("zezuzerez"));
    query.addQueryItem(QStringLiteral("cliver"), installedClientVersion());
    query.addQueryItem(QStringLiteral("code"), loadMachineUuid());
    query.addQueryItem(QStringLiteral("from"), DistributorName);
    // The type item is the setup mode's integer value.
    query.addQueryItem(QStringLiteral("type"), QString::number(int(setupMode)));

    QUrl url(e.analyticsBase + QStringLiteral("/c.gif"));
    url.setQuery(query);
    return url;
}

int sendReportRequest(const QUrl &url)
{
    DocumentTransfer report(url);
    // The report's time limit replaces the document limit, so the whole request ends by
    // ReportTimeLimitSeconds.
    report.transfer().setTimeLimit(ReportTimeLimitSeconds);
    return report.perform();
}

void sendInstallReport(bool succeeded, SetupMode setupMode)
{
    if (!succeeded || setupMode == SetupMode::Uninstall)
        return;
    // The returned status is dropped here.
    sendReportRequest(installReportUrl(setupMode, QDateTime::currentMSecsSinceEpoch()));
}

} // namespace Zindle
