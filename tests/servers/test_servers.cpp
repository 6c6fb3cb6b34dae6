// Test-side access to the loopback servers' settings, document root and logs.
#include "servers/test_servers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace Zindle {

namespace TestServers {

QString setting(const char *name)
{
    // Returns an empty text when the variable is unset, so every helper below must cope with empty
    // values.
    return qEnvironmentVariable(name);
}

bool available()
{
    // Only the document root's setting is checked; the port and log settings are assumed to come
    // with it.
    return !setting("ZINDLE_TEST_WWW").isEmpty();
}

QString httpBase()
{
    return QStringLiteral("http://127.0.0.1:") + setting("ZINDLE_TEST_HTTP_PORT");
}

QString httpsBase()
{
    return QStringLiteral("https://127.0.0.1:") + setting("ZINDLE_TEST_HTTPS_PORT");
}

QString proxyAddress()
{
    return QStringLiteral("127.0.0.1:") + setting("ZINDLE_TEST_PROXY_PORT");
}

QString blackHoleAddress()
{
    return QStringLiteral("127.0.0.1:") + setting("ZINDLE_TEST_BLACKHOLE_PORT");
}

QString wwwPath(const QString &relative)
{
    // The text is joined as given: nothing is cleaned, and a leading "/" in relative gives a
    // double slash.
    return setting("ZINDLE_TEST_WWW") + QLatin1Char('/') + relative;
}

bool putFile(const QString &relative, const QByteArray &content)
{
    const QString path = wwwPath(relative);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    // Comparing the written count makes a short write count as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool removeFile(const QString &relative)
{
    const QString path = wwwPath(relative);
    // A file that is already absent counts as removed.
    return !QFile::exists(path) || QFile::remove(path);
}

QStringList logLines(const char *logSetting)
{
    QFile file(setting(logSetting));
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    // An unset setting gives a file without a name, which fails to open and yields an empty list.
    // Dropping empty parts also drops blank lines and the piece after the final newline.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

QByteArray randomBytes(int size, quint32 seed)
{
    // A fixed seed gives the same sequence, so a test can rebuild the expected bytes.
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(generator.generate() & 0xff);
    return bytes;
}

StallTimeout::StallTimeout(int seconds)
{
    // Every transfer prepared in this process sees the value while it is set.
    qputenv("ZINDLE_STALL_TIMEOUT", QByteArray::number(seconds));
}

StallTimeout::~StallTimeout()
{
    // The variable is removed rather than set back to an earlier value, so a nested StallTimeout
    // also clears its outer one.
    qunsetenv("ZINDLE_STALL_TIMEOUT");
}

} // namespace TestServers

} // namespace Zindle
