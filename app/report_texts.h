// The one table between what the core reports and what users see: the exact text of every
// report, and for every failure the exit code of the setup run and how the failure reaches the
// user. net/ and engine/ report codes and records (net/progress_observer.h); only this table words
// them. The README's table "Exit codes" lists the same codes and texts (app_report_texts_test
// compares the two).
#pragma once

#include "net/progress_observer.h"
#include "platform/failure.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace Zindle {

// The exit codes of a setup run (README, "Exit codes").
enum class SetupExitCode : int32_t
{
    Succeeded = 0,
    Failed = -1,         // every cause of the failures below that says so
    Unreadable = -2,     // the manifest rejected, the local version file not opened or stored
    RootNotCreated = -3, // the installation folder not made or not a full path
    AlreadyInstalled = -100,
    ClosedByUser = -101,
    FailedWithoutReport = -102, // the flow failed with a status line only
};

// How a failure reaches the user.
enum class FailureReach
{
    EndsRun,      // a failure report: message box in a visible install, then the run ends with its code
    StatusLine,   // the text becomes the status line; the flow's failure then ends the run (-102)
    RecordedOnly, // the trail only; the run goes on
};

struct FailureEntry
{
    Failure code;
    SetupExitCode exitCode; // Succeeded for a failure that does not end the run
    FailureReach reach;
    const char16_t *text; // "%1" stands for the report's subject; empty when nothing is shown
};

// Every failure's entry, one per Failure value other than None.
extern const FailureEntry FailureTable[];
extern const size_t FailureTableSize;

// The entry of a code; nullptr for None and for a number no entry has.
const FailureEntry *failureEntry(Failure code);

// The text of a report as the window shows it: a failure's text with its subject, or the status
// line of a progress report ("正在下载 <name>...<speed>  <time left>" for the download).
QString reportText(const Report &report);

// "1.50 KB/s": two decimals and the largest unit whose limit the speed does not exceed.
QString formatSpeed(double bytesPerSecond);
// "hh:mm:ss", or "INF" for negative values and anything above 99:59:59.
QString formatRemainingTime(qint64 seconds);

} // namespace Zindle
