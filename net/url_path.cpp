// Building request URLs segment by segment.
#include "net/url_path.h"

namespace Zindle {

QUrl urlFromSegments(const QString &base, const QStringList &segments)
{
    const QUrl baseUrl(base, QUrl::StrictMode);
    if (!baseUrl.isValid() || baseUrl.isRelative())
        return QUrl();
    QByteArray text = baseUrl.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (text.endsWith('/'))
        text.chop(1);
    for (const QString &segment : segments)
        text += '/' + QUrl::toPercentEncoding(segment);
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

} // namespace Zindle
