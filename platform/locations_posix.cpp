// The native Linux answers behind the locations, for the native build of the portable code
// (tests and fuzzing): the per-user data folder of the desktop standards stands in for the
// roaming application-data folder, and /proc names the running executable.
#include "platform/locations.h"
#include "platform/system_folders_p.h"

#include <QDir>
#include <QStandardPaths>

namespace Zindle {

QString roamingAppData()
{
    QString result = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (result.isEmpty())
        result = QDir::homePath() + QStringLiteral("/.local/share");
    while (result.size() > 1 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

QFileInfo executableInfo()
{
    const QString path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return path.isEmpty() ? QFileInfo() : QFileInfo(path);
}

} // namespace Zindle
