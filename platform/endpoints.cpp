// The endpoints in force: build settings, each replaceable by an environment variable of the
// same name so that tests and demos can point one binary at loopback servers.
#include "platform/endpoints.h"

#include "build_settings.h"

#include <QByteArray>
#include <QString>

namespace Zindle {

namespace {

QString setting(const char *name, const char *built)
{
    const QByteArray value = qgetenv(name);
    QString text = qEnvironmentVariableIsSet(name) ? QString::fromUtf8(value) : QString::fromUtf8(built);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QByteArray digestSetting(const char *name, const char *built)
{
    const QByteArray hex = qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray(built);
    return QByteArray::fromHex(hex.trimmed());
}

Endpoints load()
{
    Endpoints e;
    e.updateBase = setting("ZINDLE_UPDATE_URL", ZINDLE_BUILD_UPDATE_URL);
    e.componentBase = setting("ZINDLE_COMPONENT_URL", ZINDLE_BUILD_COMPONENT_URL);
    e.packageBase = setting("ZINDLE_PACKAGE_URL", ZINDLE_BUILD_PACKAGE_URL);
    e.analyticsBase = setting("ZINDLE_ANALYTICS_URL", ZINDLE_BUILD_ANALYTICS_URL);
    e.website = qEnvironmentVariableIsSet("ZINDLE_WEBSITE_URL") ? qEnvironmentVariable("ZINDLE_WEBSITE_URL")
                                                                : QString::fromUtf8(ZINDLE_BUILD_WEBSITE_URL);
    e.probeDigest = digestSetting("ZINDLE_PROBE_MD5", ZINDLE_BUILD_PROBE_MD5);
    e.signingText = QByteArray(ZINDLE_BUILD_SIGNING_TEXT);
    return e;
}

} // namespace

const Endpoints &endpoints()
{
    static const Endpoints instance = load();
    return instance;
}

} // namespace Zindle
