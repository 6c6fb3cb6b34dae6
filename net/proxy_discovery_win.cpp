// Proxy discovery on WinHTTP: the current user's Internet settings (automatic detection, a
// configuration script, a manual proxy list), each turned into the proxy text libcurl takes.
#include "net/connectivity.h"

#include "platform/handles.h"

#include <windows.h>
#include <winhttp.h>

#include <string>

namespace Zindle {

namespace {

// Traits for UniqueResource. A null HINTERNET is invalid, and closing goes through
// WinHttpCloseHandle, so the session is released on every return below.
struct InternetHandleTraits
{
    using Handle = HINTERNET;
    static Handle invalid() { return nullptr; }
    static bool isValid(Handle h) { return h != nullptr; }
    static void close(Handle h) { ::WinHttpCloseHandle(h); }
};
using UniqueInternetHandle = UniqueResource<InternetHandleTraits>;

// A string that WinHTTP allocated for the caller; GlobalFree once on destruction.
class GlobalString
{
public:
    explicit GlobalString(LPWSTR text) : text_(text) {}
    GlobalString(const GlobalString &) = delete;
    GlobalString &operator=(const GlobalString &) = delete;
    ~GlobalString()
    {
        if (text_)
            ::GlobalFree(text_);
    }
    // A null pointer and a string starting with NUL both count as empty, so discoverSystemProxy
    // skips absent and blank settings alike.
    bool isEmpty() const { return !text_ || !*text_; }
    QString toString() const { return text_ ? QString::fromWCharArray(text_) : QString(); }

private:
    LPWSTR text_;
};

} // namespace

QString queryAutoProxy(const QUrl &url, const QString &scriptUrl)
{
    // The session uses no proxy of its own. It only runs the automatic lookup.
    UniqueInternetHandle session(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        return QString();
    // Timeouts in milliseconds are 10 s to resolve, 10 s to connect, 5 s to send and 5 s to
    // receive. Failing to set them gives no proxy.
    if (!::WinHttpSetTimeouts(session.get(), 10000, 10000, 5000, 5000))
        return QString();

    // Declared outside the branch so that lpszAutoConfigUrl still points to live text during both
    // WinHttpGetProxyForUrl calls.
    const std::wstring script = scriptUrl.toStdWString();
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    if (!scriptUrl.isEmpty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.dwAutoDetectFlags = 0;
        options.lpszAutoConfigUrl = script.c_str();
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        options.lpszAutoConfigUrl = nullptr;
    }
    options.fAutoLogonIfChallenged = FALSE;

    const std::wstring target = url.toString().toStdWString();
    WINHTTP_PROXY_INFO info = {};
    BOOL ok = ::WinHttpGetProxyForUrl(session.get(), target.c_str(), &options, &info);
    // When the script server asks for a login, the call is retried once with automatic logon, and
    // info is cleared before the retry.
    if (!ok && ::GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
        options.fAutoLogonIfChallenged = TRUE;
        info = {};
        ok = ::WinHttpGetProxyForUrl(session.get(), target.c_str(), &options, &info);
    }
    if (!ok)
        return QString();
    // Both strings are wrapped right after success, so they are freed on every later path,
    // including the return for a result that is not a named proxy.
    const GlobalString proxyList(info.lpszProxy);
    const GlobalString bypassList(info.lpszProxyBypass);
    // Only a named proxy becomes proxy text. A direct connection gives an empty string.
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY)
        return QString();
    return convertProxyList(proxyList.toString(), url.scheme());
}

QString discoverSystemProxy(const QUrl &url)
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&config))
        return QString();
    const GlobalString scriptUrl(config.lpszAutoConfigUrl);
    const GlobalString proxyList(config.lpszProxy);
    const GlobalString bypassList(config.lpszProxyBypass); // freed, not used

    QString result;
    // Tries automatic detection, then the configuration script, then the manual list. The first
    // non-empty result wins.
    if (config.fAutoDetect)
        result = queryAutoProxy(url, QString());
    if (result.isEmpty() && !scriptUrl.isEmpty())
        result = queryAutoProxy(url, scriptUrl.toString());
    if (result.isEmpty() && !proxyList.isEmpty())
        result = convertProxyList(proxyList.toString(), url.scheme());
    return result;
}

} // namespace Zindle
