// URLs built from names: every name that goes into a request path (a version, a package name, a
// build number) becomes one percent-encoded path segment, so blanks, "#", "%", "?" and
// characters outside ASCII reach the server as part of the name.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace Zindle {

// `base` (scheme, host, optional port and optional leading path such as "/site") followed by one
// path segment per entry of `segments`, each percent-encoded as UTF-8. An invalid QUrl when
// `base` is not a valid URL.
QUrl urlFromSegments(const QString &base, const QStringList &segments);

} // namespace Zindle
