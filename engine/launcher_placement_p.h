// Putting a version's copy of the launcher (Zindle.exe) into the installation root without ever
// leaving the root without one: the new file is copied beside the old one under a temporary name
// and moved over it in one step, or kept as Zindle.exe.pending when the old one is running.
#pragma once

#ifndef ZINDLE_PRIVATE_ENGINE
#error "engine/launcher_placement_p.h is private to engine/ (see engine/layer.rules)"
#endif

#include <QString>

namespace Zindle {

enum class LauncherPlacement
{
    Replaced,   // Zindle.exe in the root is the new one
    Pending,    // the root's Zindle.exe could not be replaced; Zindle.exe.pending holds the new one
    NothingNew, // the version directory has no Zindle.exe (or is the root): the root is left alone
    Failed,     // the new launcher could not be written (or flushed) into the root; the root is left alone
};

// Name of the temporary copy in the root while it is placed.
extern const QString LauncherTemporaryName; // the launcher's name + ".new"

// Places <versionDirectory>/Zindle.exe as <root>/Zindle.exe, or as <root>/Zindle.exe.pending
// when the move over the existing file fails. The copy is flushed to the disk before it is moved,
// so a power loss never leaves a zero-filled launcher in the root. A Zindle.exe.pending left by an earlier
// update is removed once the new launcher is in place, so that it cannot overwrite a newer launcher later.
LauncherPlacement placeLauncher(const QString &versionDirectory, const QString &root);

} // namespace Zindle
