// The free space of a folder's volume from Windows: the volume's mount point, then the bytes free
// to the caller there (quotas counted). Only kernel32, which the executable imports at start.
#include "net/volume_space.h"

#include <QDir>

#include <windows.h>

#include <climits>
#include <vector>

namespace Zindle {

VolumeSpace volumeSpace(const QString &folder)
{
    VolumeSpace space;
    const std::wstring path = QDir::toNativeSeparators(folder).toStdWString();
    std::vector<wchar_t> root(path.size() + MAX_PATH + 2);
    if (!::GetVolumePathNameW(path.c_str(), root.data(), DWORD(root.size())))
        return space;
    space.root = QDir::fromNativeSeparators(QString::fromWCharArray(root.data()));
    ULARGE_INTEGER freeToCaller{};
    if (::GetDiskFreeSpaceExW(root.data(), &freeToCaller, nullptr, nullptr))
        space.available = qint64(qMin<quint64>(freeToCaller.QuadPart, quint64(LLONG_MAX)));
    return space;
}

} // namespace Zindle
