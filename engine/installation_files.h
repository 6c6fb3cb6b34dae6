// The names of the files an installation is made of in its root and its version folders, which
// the install writes and the uninstall (or the launcher's hand-over) finds and removes again:
// each name is spelt here once.
#pragma once

#include "platform/latin1_literal.h"

namespace Zindle {

// The launcher in the root, copied there from a version folder.
constexpr QLatin1String LauncherFileName = latin1Literal("Zindle.exe");
// Appended to the launcher's path: the new launcher that waits beside a running one until the
// next start hands over to it.
constexpr QLatin1String PendingLauncherSuffix = latin1Literal(".pending");
// The version list in the root (and its name on the update server).
constexpr QLatin1String VersionListFileName = latin1Literal("versions.xml");
// The version list's signature beside it, in a build with signed-channel keys.
constexpr QLatin1String VersionSignatureFileName = latin1Literal("versions.xml.sig");
// The manifest in a version folder: the folder counts as installed once it is there.
constexpr QLatin1String ManifestFileName = latin1Literal("manifest.xml");
// The desktop shortcut, and the name earlier installers gave it (the uninstall removes both).
constexpr QLatin1String ShortcutFileName = latin1Literal("Varorodi(Zindle).lnk");
constexpr QLatin1String EarlierShortcutFileName = latin1Literal("Zindle.lnk");

} // namespace Zindle
