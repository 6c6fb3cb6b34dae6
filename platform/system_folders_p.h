// The two facts about the running system that the locations are built on and that only the
// operating system can answer: the per-user roaming application-data folder and the path of the
// running executable (executableInfo, declared in locations.h). locations_win.cpp answers them
// on Windows; the native Linux build of the portable code has its own answers.
#pragma once

#ifndef ZINDLE_PRIVATE_PLATFORM
#error "platform/system_folders_p.h is private to platform/ (see platform/layer.rules)"
#endif

#include <QString>

namespace Zindle {

// The per-user roaming application-data folder with forward slashes and no trailing slash,
// nothing appended. Falls back to a folder below the home directory when the system names none;
// never empty.
QString roamingAppData();

} // namespace Zindle
