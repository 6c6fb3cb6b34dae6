// The flows of the three setup modes: short fixed sequences of engine
// operations that the worker thread of a setup run carries out, each stopping
// at the first step that fails.
#pragma once

#include <QString>

namespace Zindle {

class SetupApp;

// Installs into the path box's folder (visible) or the executable's folder
// (silent), with the app as observer: network check, update check (elevation
// allowed), installation of the best version, registration with Windows,
// desktop shortcut. False at the first failed step, and at once (after a -100
// report) for a silent install on a machine with a registered installation.
bool installFlow(SetupApp &app);

// Updates the installation beside the executable without reports (only the
// network check reports to the app). Always true.
bool updateFlow(SetupApp &app);

// Removes the installation beside the executable, with the app as observer. The
// engine's result (always true).
bool uninstallFlow(SetupApp &app);

// Reports "正在检查网络", runs the connectivity probe and reports
// "无可用网络，请检查网络设置。" with -1 when the update server cannot be
// reached. False then, true otherwise.
bool checkNetwork(SetupApp &app);

// True when the registered launcher exists and the versions.xml beside it lists
// a version.
bool isClientInstalled();

// True when the path names a folder on its own: a drive letter, a colon and a separator, or a
// share (\\server\share\...); false for an empty, relative or drive-relative path.
bool isFullPath(const QString &path);

} // namespace Zindle
