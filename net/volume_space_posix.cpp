// The free space of a folder's volume on Linux, for the native build: Qt's storage query (the
// mount point and the bytes free to an unprivileged user).
#include "net/volume_space.h"

#include <QStorageInfo>

namespace Zindle {

VolumeSpace volumeSpace(const QString &folder)
{
    VolumeSpace space;
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady())
        return space;
    space.root = storage.rootPath();
    space.available = storage.bytesAvailable();
    return space;
}

} // namespace Zindle
