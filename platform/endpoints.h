// Where the setup tool talks to: the update server, the two package sources, the analytics
// endpoint and the product web site, plus the probe image digest and the statistics signing
// text. The values are settings of the build; for tests and demos each one can be replaced at
// run time by an environment variable of the same name (documented in the README):
//   ZINDLE_UPDATE_URL, ZINDLE_COMPONENT_URL, ZINDLE_PACKAGE_URL, ZINDLE_ANALYTICS_URL,
//   ZINDLE_WEBSITE_URL (scheme, host and optional port, no trailing slash needed),
//   ZINDLE_PROBE_MD5 (32 hex digits, or empty to accept any probe body).
#pragma once

#include <QByteArray>
#include <QString>

namespace Zindle {

struct Endpoints
{
    QString updateBase;     // "https://host[:port]" of the update server, no trailing slash
    QString componentBase;  // first package source, plain HTTP
    QString packageBase;    // second package source, HTTPS
    QString analyticsBase;  // analytics endpoint
    QString website;        // product web site written to URLInfoAbout
    QByteArray probeDigest; // 16 bytes, or empty: any probe body is accepted
    QByteArray signingText; // statistics signing text
};

// The endpoints in force for this process (build settings with the overrides applied); read once.
const Endpoints &endpoints();

} // namespace Zindle
