// The Windows answers behind the locations: the roaming application-data folder from the Shell's
// known folders and the running module's path from the loader.
#include "platform/handles.h"
#include "platform/locations.h"
#include "platform/system_folders_p.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <QDir>

#include <vector>

namespace Zindle {

QString roamingAppData()
{
    CoTaskMemString path;
    QString result;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, path.out())) && path.get())
        result = QDir::fromNativeSeparators(QString::fromWCharArray(path.get()));
    if (result.isEmpty())
        result = QDir::homePath() + QStringLiteral("/AppData/Roaming");
    while (result.size() > 3 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

QFileInfo executableInfo()
{
    // MAX_PATH is enough for nearly every installation; a longer path is truncated by the
    // system, so the buffer grows until the whole path fits rather than using a cut path.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0)
            return QFileInfo();
        if (length < buffer.size())
            return QFileInfo(QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), int(length))));
        if (buffer.size() >= 32768)
            return QFileInfo();
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace Zindle
