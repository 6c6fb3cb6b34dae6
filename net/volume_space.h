// The free space of the volume that holds a folder: the package downloader refuses a package
// that cannot fit before it writes any of it.
#pragma once

#include <QString>
#include <QtGlobal>

namespace Zindle {

// A volume: its root and the bytes the current user may still write on it.
struct VolumeSpace
{
    QString root;          // forward slashes, for example "C:/"
    qint64 available = -1; // -1: not known
};

// The volume that holds `folder` (an absolute path, forward slashes). When the volume cannot be
// queried, `available` is -1 (and `root` may be empty).
VolumeSpace volumeSpace(const QString &folder);

} // namespace Zindle
