// HttpTransfer on the libcurl easy interface: option setup, the body and header sinks, and the
// status that merges libcurl result codes with HTTP response codes.
#include "net/http_transfer.h"

#include "net/background_digest_p.h"
#include "net/curl_handles_p.h"
#include "net/speed_window_p.h"

#include <curl/curl.h>

#include <QCryptographicHash>
#include <QIODevice>
#include <QMap>

#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

namespace Zindle {

namespace {

std::mutex proxyMutex;

const long ReceiveBufferBytes = 1024 * 1024;
const size_t WriteBatchBytes = 1024 * 1024;

// Never destroyed: detached threads may still read it while the process exits.
QString &proxyText()
{
    static QString *text = new QString;
    return *text;
}

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

int stallTimeoutSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("ZINDLE_STALL_TIMEOUT", &ok);
    return ok && seconds > 0 ? seconds : DefaultStallTimeoutSeconds;
}

int documentTimeLimitSeconds()
{
    return int(qMin<qint64>(qint64(DocumentTimeLimitStallWindows) * stallTimeoutSeconds(), INT_MAX));
}

QString discoveredProxy()
{
    std::lock_guard<std::mutex> guard(proxyMutex);
    return proxyText();
}

void setDiscoveredProxy(const QString &proxy)
{
    std::lock_guard<std::mutex> guard(proxyMutex);
    proxyText() = proxy;
}

struct HttpTransfer::State
{
    UniqueCurl easy;
    int result = 0;
    ProxyMode mode = ProxyMode::System;
    QString proxy;
    QIODevice *output = nullptr;
    mutable BackgroundDigest digest;
    QMap<QString, QString> requestHeaders;
    QMap<QString, QString> responseHeaders;
    QString chosenProxy;
    qint64 bodyLimit = -1;   // -1: no cap
    qint64 bodyReceived = 0; // body bytes libcurl delivered so far
    bool overLimit = false;
    bool stalled = false;
    int stallSeconds = DefaultStallTimeoutSeconds; // read at prepare
    SpeedWindow speed;                             // the body bytes of the last whole stall window

    // Body bytes waiting to be handed to the output in one larger write: libcurl offers at most
    // 16 KiB per call, and every write of a file is a system call (under Wine a server call too).
    std::vector<char> pending;
    size_t pendingSize = 0;
    std::chrono::steady_clock::time_point lastWrite = std::chrono::steady_clock::now();

    // Hands the waiting bytes to the output; the digest takes exactly what the output accepted.
    // False when the output took less than all of them.
    bool writePending()
    {
        lastWrite = std::chrono::steady_clock::now();
        if (pendingSize == 0)
            return true;
        const qint64 accepted = output->write(pending.data(), qint64(pendingSize));
        if (accepted > 0)
            digest.addData(pending.data(), int(accepted));
        const bool all = accepted == qint64(pendingSize);
        pendingSize = 0;
        return all;
    }

    static size_t bodySink(char *data, size_t size, size_t count, void *user)
    {
        State *state = static_cast<State *>(user);
        const size_t offered = size * count;
        if (!state->output || offered == 0)
            return 0;
        state->bodyReceived += qint64(offered);
        if (state->bodyLimit >= 0 && state->bodyReceived > state->bodyLimit) {
            state->overLimit = true;
            return 0;
        }
        if (state->pending.empty())
            state->pending.resize(WriteBatchBytes);
        if (state->pendingSize + offered > state->pending.size() && !state->writePending())
            return 0;
        if (offered > state->pending.size()) {
            const qint64 accepted = state->output->write(data, qint64(offered));
            if (accepted <= 0)
                return 0;
            state->digest.addData(data, int(accepted));
            return size_t(accepted);
        }
        std::memcpy(state->pending.data() + state->pendingSize, data, offered);
        state->pendingSize += offered;
        // A slow body still reaches the output (and whoever watches its size) several times a
        // second.
        if ((state->pendingSize >= state->pending.size() ||
             std::chrono::steady_clock::now() - state->lastWrite > std::chrono::milliseconds(100)) &&
            !state->writePending())
            return 0;
        return offered;
    }

    static size_t headerSink(char *data, size_t size, size_t count, void *user)
    {
        State *state = static_cast<State *>(user);
        const size_t length = size * count;
        QString name;
        QString value;
        splitResponseHeaderLine(QByteArray::fromRawData(data, int(length)), &name, &value);
        state->responseHeaders.insert(name, value);
        return length;
    }

    // Called at least once a second even while nothing arrives: ends a transfer whose last whole
    // stall window brought too few body bytes (silence is the case of none at all).
    static int progressSink(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        State *state = static_cast<State *>(user);
        if (!state->speed.belowFloor(std::chrono::steady_clock::now(), state->bodyReceived))
            return 0;
        state->stalled = true;
        return 1;
    }
};

void splitResponseHeaderLine(const QByteArray &line, QString *name, QString *value)
{
    const QString text = QString::fromLatin1(line).trimmed();
    const QStringList pieces = text.split(QStringLiteral(": "), Qt::KeepEmptyParts);
    *name = pieces.at(0);
    *value = pieces.size() > 1 ? pieces.at(1) : QString();
}

QByteArray requestHeaderLine(const QString &name, const QString &value)
{
    const QString text = name + QStringLiteral(": ") + value;
    for (const QChar c : text) {
        if (c.unicode() > 0xFF || c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return QByteArray();
    }
    return text.toLatin1();
}

HttpTransfer::HttpTransfer() = default;
HttpTransfer::~HttpTransfer() = default;

void HttpTransfer::prepare(const QUrl &url, QIODevice *output, ProxyMode mode, const QString &proxy)
{
    initialiseCurlOnce();
    state_.reset(new State);
    State &s = *state_;
    s.easy.reset(curl_easy_init());
    s.mode = mode;
    s.proxy = proxy;
    s.output = output;
    if (!s.easy)
        return;

    s.chosenProxy = proxy;
    if (s.chosenProxy.isEmpty() && mode == ProxyMode::System)
        s.chosenProxy = discoveredProxy();

    // Fully encoded: the readable form would turn "%20" back into a blank and "%23" into "#".
    const QByteArray urlText = url.toEncoded();
    curl_easy_setopt(s.easy.get(), CURLOPT_URL, urlText.constData()); // libcurl copies strings
    curl_easy_setopt(s.easy.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(s.easy.get(), CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(s.easy.get(), CURLOPT_CONNECTTIMEOUT, 20L);
    // A trickle is a stall too: the progress sink ends a transfer whose last whole stall window
    // brought less than the minimum speed's worth of body (status 28). libcurl's own low-speed
    // check is not used: it averages over a few seconds, so a burst now and then resets it.
    s.stallSeconds = stallTimeoutSeconds();
    curl_easy_setopt(s.easy.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(s.easy.get(), CURLOPT_XFERINFODATA, &s);
    curl_easy_setopt(s.easy.get(), CURLOPT_XFERINFOFUNCTION, &State::progressSink);
    curl_easy_setopt(s.easy.get(), CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(s.easy.get(), CURLOPT_WRITEFUNCTION, &State::bodySink);
    curl_easy_setopt(s.easy.get(), CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(s.easy.get(), CURLOPT_HEADERFUNCTION, &State::headerSink);
    // Large socket reads: with the default 16 KiB every piece of a fast body costs a read call of
    // its own (the body sink still gets at most 16 KiB per call).
    curl_easy_setopt(s.easy.get(), CURLOPT_BUFFERSIZE, ReceiveBufferBytes);
    if (!s.chosenProxy.isEmpty()) {
        const QByteArray proxyUtf8 = s.chosenProxy.toUtf8();
        curl_easy_setopt(s.easy.get(), CURLOPT_PROXY, proxyUtf8.constData());
    }
}

void HttpTransfer::setRequestHeader(const QString &name, const QString &value)
{
    if (state_)
        state_->requestHeaders.insert(name, value);
}

void HttpTransfer::setBodyLimit(qint64 bytes)
{
    if (!state_ || !state_->easy)
        return;
    state_->bodyLimit = bytes;
    curl_easy_setopt(state_->easy.get(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t(bytes));
}

void HttpTransfer::setTimeLimit(qint64 seconds)
{
    if (state_ && state_->easy)
        curl_easy_setopt(state_->easy.get(), CURLOPT_TIMEOUT,
                         long(qBound<qint64>(1, seconds, MaxTimeLimitSeconds)));
}

int HttpTransfer::run(bool head)
{
    if (!state_ || !state_->easy) {
        if (state_)
            state_->result = CURLE_BAD_FUNCTION_ARGUMENT;
        return state_ ? status() : int(CURLE_BAD_FUNCTION_ARGUMENT);
    }
    State &s = *state_;
    UniqueCurlList headers;
    for (auto it = s.requestHeaders.cbegin(); it != s.requestHeaders.cend(); ++it) {
        const QByteArray line = requestHeaderLine(it.key(), it.value());
        if (!line.isEmpty())
            appendToCurlList(headers, line.constData());
    }
    if (headers)
        curl_easy_setopt(s.easy.get(), CURLOPT_HTTPHEADER, headers.get());
    if (head)
        curl_easy_setopt(s.easy.get(), CURLOPT_NOBODY, 1L);
    s.speed.start(std::chrono::steady_clock::now(), std::chrono::seconds(s.stallSeconds),
                  qint64(MinimumBytesPerSecond) * s.stallSeconds);
    s.result = int(curl_easy_perform(s.easy.get()));
    if (!s.writePending() && s.result == CURLE_OK)
        s.result = CURLE_WRITE_ERROR;
    // The callbacks' own reasons for ending a transfer, under the codes libcurl uses for them.
    if (s.stalled && s.result == CURLE_ABORTED_BY_CALLBACK)
        s.result = CURLE_OPERATION_TIMEDOUT;
    if (s.overLimit && s.result == CURLE_WRITE_ERROR)
        s.result = CURLE_FILESIZE_EXCEEDED;
    if (head)
        curl_easy_setopt(s.easy.get(), CURLOPT_NOBODY, 0L);
    // The easy handle outlives this transfer's header list: it must not point to it.
    if (headers)
        curl_easy_setopt(s.easy.get(), CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
    return status();
}

int HttpTransfer::perform()
{
    return run(false);
}

int HttpTransfer::performHead()
{
    return run(true);
}

int HttpTransfer::status() const
{
    if (!state_)
        return 0;
    return state_->result != 0 ? state_->result : httpStatus();
}

int HttpTransfer::curlCode() const
{
    return state_ ? state_->result : 0;
}

int HttpTransfer::httpStatus() const
{
    long code = 0;
    if (!state_ || !state_->easy ||
        curl_easy_getinfo(state_->easy.get(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
        return 0;
    return int(code);
}

FailureRecord transferFailure(Failure code, const HttpTransfer &transfer, const QUrl &url)
{
    FailureRecord record;
    record.code = code;
    record.curlCode = transfer.curlCode();
    record.httpStatus = transfer.httpStatus();
    record.path = url.toString(QUrl::FullyEncoded);
    return record;
}

QByteArray HttpTransfer::bodyDigest() const
{
    if (!state_)
        return QCryptographicHash::hash(QByteArray(), QCryptographicHash::Md5);
    return state_->digest.result();
}

QString HttpTransfer::responseHeader(const QString &name) const
{
    return state_ ? state_->responseHeaders.value(name) : QString();
}

QStringList HttpTransfer::responseHeaderNames() const
{
    return state_ ? state_->responseHeaders.keys() : QStringList();
}

qint64 HttpTransfer::contentLength() const
{
    if (!state_ || !state_->easy || state_->result != 0)
        return 0;
    curl_off_t length = 0;
    if (curl_easy_getinfo(state_->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return 0;
    return qint64(length);
}

QString HttpTransfer::chosenProxy() const
{
    return state_ ? state_->chosenProxy : QString();
}

} // namespace Zindle
