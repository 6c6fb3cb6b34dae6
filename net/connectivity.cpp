// Choosing the proxy for one URL from a WinHTTP proxy list and turning it into the proxy text
// libcurl takes.
#include "net/connectivity.h"

#include <QRegularExpression>
#include <QStringList>

namespace Zindle {

namespace {

// One entry of a list: "host:port", "scheme=host:port", "scheme=proxy-scheme://host:port" or
// "DIRECT". The scheme before "=" names the URLs the entry is for; the text after it is the proxy.
struct ProxyEntry
{
    QString scheme; // empty for an entry that serves every scheme
    QString proxy;  // empty for DIRECT
};

ProxyEntry parseEntry(const QString &entry)
{
    if (entry == QLatin1String("DIRECT"))
        return {};
    const int equals = entry.indexOf(QLatin1Char('='));
    if (equals < 0)
        return {QString(), entry};
    return {entry.left(equals).toLower(), entry.mid(equals + 1)};
}

} // namespace

QString convertProxyList(const QString &list, const QString &scheme)
{
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    const QStringList entries = list.split(separators, Qt::SkipEmptyParts);
    const QString wanted = scheme.toLower();
    QString plain;
    bool plainSeen = false;
    QString socks;
    for (const QString &text : entries) {
        const ProxyEntry entry = parseEntry(text);
        if (entry.scheme.isEmpty()) {
            // The first plain entry (or DIRECT) serves every scheme without an entry of its own.
            if (!plainSeen)
                plain = entry.proxy;
            plainSeen = true;
        } else if (entry.scheme == wanted) {
            return entry.proxy;
        } else if (entry.scheme == QLatin1String("socks") && socks.isEmpty() && !entry.proxy.isEmpty()) {
            socks = entry.proxy.contains(QLatin1String("://")) ? entry.proxy
                                                               : QStringLiteral("socks4://") + entry.proxy;
        }
    }
    return plainSeen ? plain : socks;
}

} // namespace Zindle
