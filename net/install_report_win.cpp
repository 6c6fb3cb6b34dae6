// Machine identifiers come from CoCreateGuid.
#include "net/install_report.h"

#include <QUuid>

#include <objbase.h>
#include <windows.h>

namespace Zindle {

QString createMachineGuid()
{
    GUID guid;
    if (FAILED(::CoCreateGuid(&guid)))
        return QString();
    return QUuid(guid).toString();
}

} // namespace Zindle
