// Names that arrive from the update server (version strings, package names and versions, the
// manifest's entry file) become folder and file names. These checks decide which of them are
// harmless; every place that turns such a name into a path relies on them.
#pragma once

#include <QString>

namespace Zindle {

// True when the text is one harmless path segment: not empty, no "/" or "\", not "." or "..",
// no ":" and none of < > " | ? * or control characters, no trailing dot or blank, and not a
// reserved device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with or without extension).
bool isSafeSegment(const QString &text);

// A version string is acceptable when empty (the installation root itself) or a safe segment.
bool isSafeVersionString(const QString &text);

// True when the text is a relative path made only of safe segments separated by "/" or "\"
// (subfolders allowed; no drive, no leading separator, no empty segment, no "..").
bool isSafeRelativePath(const QString &text);

} // namespace Zindle
