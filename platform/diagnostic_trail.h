// The diagnostic trail for support: off unless the environment variable ZINDLE_LOG names a file.
// Then every run appends UTF-8 lines to it, one per event, fields separated by tabs: the time
// (UTC, milliseconds), "pid=", "step=" and the fields of the event (README, "The diagnostic
// trail"). Children started by a run inherit the variable and append to the same file. Lines of
// several processes of the user's session never mix: each is one write under a per-session lock.
// The file is capped at TrailCapBytes: the line that finds it at or past the cap first renames it
// to "<name>.1".
//
// The variable comes from the user's environment, which any program of the user can change, so
// the trail takes only what the user could write anyway: an elevated process keeps no trail while
// User Account Control is on, and the file must be an absolute path on a local drive, one plain
// file on disk with one name (no link, device or pipe), either empty or beginning like a trail line.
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
// How many bytes of a file's start beginsLikeTrailLine looks at: the time and "\tpid=".
constexpr int TrailLineHeadBytes = 29;

// False in a process that holds more rights than programs of the same user that can change its
// environment: on Windows an elevated token while User Account Control is on (the "createDirectory"
// copy after a consent prompt, a run from an elevated prompt); natively a set-user-ID or otherwise
// secure start. Such a process writes no trail. A failed query counts as elevated, a missing
// switch as User Account Control on.
bool trailAllowedInThisProcess();

// The file ZINDLE_LOG names, read once per process; empty when the trail is off or not allowed in
// this process.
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

// True when the bytes begin as every trail line does: a UTC time with milliseconds
// ("2026-12-18T00:42:00.123Z"), a tab and "pid=". False for anything shorter.
bool beginsLikeTrailLine(const QByteArray &head);

// Appends the bytes to the file in one write under the per-session trail lock, first renaming a
// file at or past TrailCapBytes to "<file>.1". False, with nothing created, written or renamed,
// when the process may not keep a trail, the name is not an absolute path on a local drive, the
// file is not one plain file on disk with a single name (a link, a device, a pipe, a second hard
// link), or it is neither empty nor begins like a trail line; also false when the write failed.
bool appendTrailLine(const QString &file, const QByteArray &line);

} // namespace Zindle
