// The install statistics report: after a successful installation or update, one signed GET of
// "/c.gif" on the analytics endpoint naming the event, the time, the installed client version,
// this machine's identifier and the setup mode. Its outcome is never looked at.
#pragma once

#include "net/setup_mode.h"
#include "platform/latin1_literal.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace Zindle {

// The distributor the installation names in its Uninstall entry ("Distributor") and the report in
// its "from" item.
constexpr QLatin1String DistributorName = latin1Literal("zururiru");
// The Uninstall entry's value that holds the installed client version: the registration writes
// it, the report reads it.
constexpr QLatin1String DisplayVersionValue = latin1Literal("DisplayVersion");

// The report is sent after the install has finished, while the progress page still shows: it
// gives up after this many seconds in total, whatever the endpoint does.
const int ReportTimeLimitSeconds = 5;

// Sends the report when `succeeded` is true and the run was no uninstallation; otherwise does
// nothing. Network failures and HTTP errors are ignored.
void sendInstallReport(bool succeeded, SetupMode setupMode);

// One report request to `url`, bounded by ReportTimeLimitSeconds and MaxDocumentBytes; returns
// the transfer status (28 when the time ran out). Used by sendInstallReport.
int sendReportRequest(const QUrl &url);

// The report address for one time stamp (milliseconds since the epoch, UTC), with the eight
// query items in their fixed order. Used by sendInstallReport; never fails.
QUrl installReportUrl(SetupMode setupMode, qint64 timeMs);

// This machine's identifier ("{8-4-4-4-12}" lower-case hex), kept as "MachineUuid" in the product
// settings; created on first use. When it cannot be stored, a new one is returned each time.
QString loadMachineUuid();

// A fresh GUID in QUuid's text form; empty when none could be created.
QString createMachineGuid();

} // namespace Zindle
