// The diagnostic trail for support: off unless the environment variable ZINDLE_LOG names a file.
// Then every run appends UTF-8 lines to it, one per event, fields separated by tabs: the time
// (UTC, milliseconds), "pid=", "step=" and the fields of the event (README, "The diagnostic
// trail"). Children started by a run inherit the variable and append to the same file. Lines of
// several processes never mix: each is one write under a machine-wide lock. The file is capped
// at TrailCapBytes: the line that finds it at or past the cap first renames it to "<name>.1".
#pragma once

#include "platform/failure.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace Zindle {

// A file at or past this size is renamed to "<name>.1" (replacing an older one) before the next
// line is appended.
constexpr qint64 TrailCapBytes = 1024 * 1024;
// A longer line is cut to this many bytes (at a character's start) before its newline.
constexpr int MaxTrailLineBytes = 4096;

// The file ZINDLE_LOG names, read once per process; empty when the trail is off.
QString trailFile();

// "step=start": the verb ("none" when the run has none), the command tail and every endpoint
// override in force. Nothing when the trail is off; failures to write are ignored.
void traceRunStart(const QString &verb, const QString &commandTail);
// "step=end" with the exit code.
void traceRunEnd(int32_t exitCode);
// A failure at `step`: code (name/number), system error, curl code, HTTP status, path.
void traceFailure(const char *step, const FailureRecord &record);

// One line as the trail writes it: the time, the process id, then each field as given ("key=value";
// tabs, CR and LF inside a field become blanks), capped at MaxTrailLineBytes, ending in LF.
QByteArray trailLine(const QStringList &fields);

// Appends the bytes to the file in one write under the machine-wide trail lock, first renaming a
// file at or past TrailCapBytes to "<file>.1". False when the file could not be written.
bool appendTrailLine(const QString &file, const QByteArray &line);

} // namespace Zindle
