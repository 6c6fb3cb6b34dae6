// What tests see of the loopback servers (started by servers.sh as the "servers" fixture): the
// settings from servers.env, files in the document root, and the request logs.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Zindle {

namespace TestServers {

// The value of one servers.env setting (for example "ZINDLE_TEST_PROXY_PORT"); empty when unset.
QString setting(const char *name);
// True when servers.env was loaded (the test runs with the "servers" fixture).
bool available();

QString httpBase();         // http://127.0.0.1:<port>
QString httpsBase();        // https://127.0.0.1:<port>
QString proxyAddress();     // 127.0.0.1:<proxy port>
QString blackHoleAddress(); // 127.0.0.1:<port of a listener that accepts and never answers>

// Absolute path (forward slashes) of a file below the document root.
QString wwwPath(const QString &relative);
// Writes a file below the document root, creating its folders; false on failure.
bool putFile(const QString &relative, const QByteArray &content);
// Removes a file below the document root; true when it is gone.
bool removeFile(const QString &relative);

// The lines of a log named by its servers.env setting ("ZINDLE_TEST_ACCESS_LOG",
// "ZINDLE_TEST_ANALYTICS_LOG", "ZINDLE_TEST_PROXY_LOG").
QStringList logLines(const char *logSetting);

// MD5 of the bytes (raw 16 bytes).
QByteArray md5(const QByteArray &bytes);

// `size` pseudo-random bytes, the same for the same seed.
QByteArray randomBytes(int size, quint32 seed);

// Lowers the stall time-out of every transfer prepared while it lives (ZINDLE_STALL_TIMEOUT).
class StallTimeout
{
public:
    explicit StallTimeout(int seconds);
    ~StallTimeout();
    StallTimeout(const StallTimeout &) = delete;
    StallTimeout &operator=(const StallTimeout &) = delete;
};

} // namespace TestServers

} // namespace Zindle
