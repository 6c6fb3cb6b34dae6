// Conversion of WinHTTP proxy lists into the proxy text libcurl takes.
#include "net/connectivity.h"

#include <QStringList>

namespace {

QString convertProxyEntry(const QString &entry)
{
    if (entry == QLatin1String("DIRECT"))
        return QString();
    const int equals = entry.indexOf(QLatin1Char('='));
    if (equals < 0)
        return entry;
    if (!entry.contains(QLatin1String("://"))) {
        QString converted = entry;
        return converted.replace(QLatin1String("="), QLatin1String("://"));
    }
    return entry.mid(equals + 1);
}

} // namespace

QString convertProxyList(const QString &list)
{
    if (list.isEmpty())
        return QString();
    QStringList entries = list.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    for (QString &entry : entries)
        entry = convertProxyEntry(entry);
    return entries.join(QLatin1Char(';'));
}
