// What the Win32 trail writer checks before it writes, exposed for its tests: the form of the
// name, and what the opened handle says about the file behind it. Some of those answers cannot be
// produced under the test system (it shows no file link as a reparse point and has no network
// drive), so the tests feed these decisions the answers Windows would give.
#pragma once

#ifndef ZINDLE_PRIVATE_PLATFORM
#error "platform/diagnostic_trail_p.h is private to platform/ (see platform/layer.rules)"
#endif

#include <QString>

#include <cstdint>

namespace Zindle {

// True for an absolute path on a drive letter ("C:\..." or "C:/...") with no further colon (no
// alternate stream). False for a relative or drive-relative name, a rooted name without a drive,
// a UNC name and the device forms ("\\.\", "\\?\").
bool trailPathAcceptable(const QString &file);

// True for the drive types of a local disk (GetDriveTypeW: fixed, removable or RAM disk); false for
// a network drive, a CD-ROM, an unknown type and a letter with no root.
bool trailDriveAcceptable(uint32_t driveType);

// What the writer learns from the handle it opened: GetFileType, and dwFileAttributes and
// nNumberOfLinks of GetFileInformationByHandle.
struct TrailFileFacts
{
    uint32_t fileType = 0;
    uint32_t attributes = 0;
    uint32_t links = 0;
};

// True for a file of the disk type that is no reparse point and no directory and has exactly one
// name. False for everything else (a link, a console or other device, a pipe, a hard-linked file).
bool trailFileAcceptable(const TrailFileFacts &facts);

} // namespace Zindle
