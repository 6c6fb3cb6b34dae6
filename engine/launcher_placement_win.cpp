// Placing the launcher with the Win32 file calls that replace a file in one step.
#include "engine/launcher_placement.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

const QString LauncherTemporaryName = QStringLiteral("Zindle.exe.new");

namespace {

std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Moves a file onto a target in one step, replacing the target when it exists.
bool moveReplacing(const QString &source, const QString &target)
{
    return ::MoveFileExW(nativePath(source).c_str(), nativePath(target).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

} // namespace

LauncherPlacement placeLauncher(const QString &versionDirectory, const QString &root)
{
    const QString source = versionDirectory + QStringLiteral("/Zindle.exe");
    const QString target = root + QStringLiteral("/Zindle.exe");
    const QString pending = target + QStringLiteral(".pending");
    const QString temporary = root + QLatin1Char('/') + LauncherTemporaryName;

    if (!QFileInfo(source).isFile() ||
        QDir::cleanPath(versionDirectory).compare(QDir::cleanPath(root), Qt::CaseInsensitive) == 0)
        return LauncherPlacement::NothingNew;

    // CopyFileW reports a copy that could not be written completely (a full disk, say).
    if (!::CopyFileW(nativePath(source).c_str(), nativePath(temporary).c_str(), FALSE)) {
        ::DeleteFileW(nativePath(temporary).c_str());
        return LauncherPlacement::Failed;
    }
    // The copy may carry the read-only attribute of its source; the root's launcher must stay
    // replaceable by the next update.
    ::SetFileAttributesW(nativePath(temporary).c_str(), FILE_ATTRIBUTE_NORMAL);

    if (moveReplacing(temporary, target)) {
        ::DeleteFileW(nativePath(pending).c_str());
        return LauncherPlacement::Replaced;
    }
    // Normally the old launcher is running (this very setup tool, or a client inside it).
    if (moveReplacing(temporary, pending))
        return LauncherPlacement::Pending;
    ::DeleteFileW(nativePath(temporary).c_str());
    return LauncherPlacement::Failed;
}
