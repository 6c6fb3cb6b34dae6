// The connectivity probe that runs before any installation or update touches the network: a
// direct and a system-proxy download of the probe image race, and the first that succeeds
// decides whether later transfers go through the proxy. Also the proxy discovery it relies on.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace Zindle {

// Exported from Zindle.exe by name (ordinal 1). Probes "/main/test.gif" on the update server:
// -1 when neither attempt got the image (discoveredProxy() is left as it was), 0 when the
// system-proxy attempt succeeded first (discoveredProxy() is then that proxy), 1 when the direct
// attempt succeeded first (discoveredProxy() is left as it was).
extern "C" int checkConnective();

// The probe behind checkConnective for any probe URL; an empty expected digest accepts any
// body. Same results as checkConnective; -1 also when the wait itself fails or no attempt
// succeeded within probeWaitLimitSeconds().
int probeConnectivity(const QString &probeUrl, const QByteArray &expectedDigest);

// How long the probe waits at most for a successful attempt: the stall time-out of the
// transfers plus a minute for the proxy query and the connect time-out.
int probeWaitLimitSeconds();

// Number of probe attempt records not yet freed (an attempt that lost the race keeps its record
// until its thread ends).
int probeAttemptsAlive();

// Number of probe attempt threads still running the probe's code. The probe returns without
// waiting for a losing attempt, which may still be inside WinHTTP or libcurl for a while: a
// process that ends while this is not 0 must end without destroying its static objects first
// (ExitProcess ends the other threads before anything is torn down).
int probeAttemptThreadsRunning();

// The proxy that the current user's Internet settings give for `url`, converted for libcurl;
// empty for none or when the settings cannot be read.
QString discoverSystemProxy(const QUrl &url);

// One WinHTTP automatic-proxy query: auto-detection when `scriptUrl` is empty, that
// configuration script otherwise. Empty when no named proxy results or anything fails.
QString queryAutoProxy(const QUrl &url, const QString &scriptUrl);

// Picks the proxy for URLs of `scheme` ("http", "https") from a WinHTTP proxy list (entries
// separated by ";" or blanks: "host:port", "scheme=host:port", "scheme=proxy-scheme://host:port",
// "DIRECT") and returns it as the text for CURLOPT_PROXY: the entry named for the scheme, else
// the first entry without a scheme (empty when that is DIRECT), else a "socks=" entry as a SOCKS
// proxy. Never fails; empty when the list names no proxy for the scheme.
QString convertProxyList(const QString &list, const QString &scheme);

} // namespace Zindle
