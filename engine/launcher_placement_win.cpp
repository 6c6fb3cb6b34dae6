// Placing the launcher with the Win32 file calls that replace a file in one step (replaceFile,
// which gets past a read-only launcher or hand-over copy in the root).
#include "engine/launcher_placement_p.h"

#include "engine/file_replace.h"
#include "engine/installation_files.h"
#include "platform/file_moves.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

namespace Zindle {

const QString LauncherTemporaryName = atomicTemporaryPath(LauncherFileName);

LauncherPlacement placeLauncher(const QString &versionDirectory, const QString &root)
{
    const QString source = versionDirectory + QLatin1Char('/') + LauncherFileName;
    const QString target = root + QLatin1Char('/') + LauncherFileName;
    const QString pending = target + PendingLauncherSuffix;
    const QString temporary = root + QLatin1Char('/') + LauncherTemporaryName;

    if (!QFileInfo(source).isFile() ||
        QDir::cleanPath(versionDirectory).compare(QDir::cleanPath(root), Qt::CaseInsensitive) == 0)
        return LauncherPlacement::NothingNew;

    // CopyFileW reports a copy that could not be written completely (a full disk, say).
    if (!::CopyFileW(nativeLongPath(source).c_str(), nativeLongPath(temporary).c_str(), FALSE)) {
        ::DeleteFileW(nativeLongPath(temporary).c_str());
        return LauncherPlacement::Failed;
    }
    // The copy may carry the read-only attribute of its source; the root's launcher must stay
    // replaceable by the next update.
    ::SetFileAttributesW(nativeLongPath(temporary).c_str(), FILE_ATTRIBUTE_NORMAL);
    // The move below is written through, but that makes only the name durable: after a power
    // loss the root's only launcher could be a zero-filled file. Its data goes to the disk first.
    if (!flushToDisk(temporary)) {
        ::DeleteFileW(nativeLongPath(temporary).c_str());
        return LauncherPlacement::Failed;
    }

    // Both are the installation's own files: one marked read-only is replaced all the same.
    if (replaceFile(temporary, target)) {
        // A leftover hand-over, read-only or not, would put the older launcher back later.
        if (QFileInfo(pending).isFile())
            removeTree(pending);
        return LauncherPlacement::Replaced;
    }
    // Normally the old launcher is running (this very setup tool, or a client inside it).
    if (replaceFile(temporary, pending))
        return LauncherPlacement::Pending;
    ::DeleteFileW(nativeLongPath(temporary).c_str());
    return LauncherPlacement::Failed;
}

} // namespace Zindle
