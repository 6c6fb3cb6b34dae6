// One HTTP or HTTPS request over the libcurl easy interface: the response body streams into a
// device the caller owns while its MD5 is computed on the fly, the response header lines land in
// a map, and the outcome is one integer status. Every network access of the setup tool uses it.
#pragma once

#include "platform/failure.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QIODevice;

namespace Zindle {

// Longest body read into memory (version list, manifest, probe image, report answer); a longer
// one ends its transfer with status 63 instead of growing a buffer without bound.
const qint64 MaxDocumentBytes = 4 * 1024 * 1024;

// Most redirects one transfer follows; the next one ends it with status 47.
const long MaxRedirects = 5;

// Build setting: the stall window. A transfer on which fewer body bytes than
// MinimumBytesPerSecond times this arrive within any whole window (none at all, or a few bursts)
// ends with status 28.
const int DefaultStallTimeoutSeconds = 60;

// Build setting: the slowest body a transfer accepts. A transfer whose last whole stall window
// brought fewer than this many body bytes a second, counted by the transfer itself over that
// whole window, ends with status 28: a server sending a byte every few seconds, or a burst now
// and then, is as stalled as a silent one. 100 bytes a second is under a tenth of the slowest
// data link still in use (9.6 kbit/s mobile data) and a sixtieth of a 56k modem, so only a
// connection that has all but stopped for a full minute falls below it.
const long MinimumBytesPerSecond = 100;

// Build setting: a document read into memory (version list, manifest, probe image, report
// answer) may take at most this many stall time-outs in all (300 s by default), however steadily
// it comes: a real one is a few KiB, and even 300 KiB arrive in that time at 1 KiB/s.
const int DocumentTimeLimitStallWindows = 5;

// The stall time-out in force: DefaultStallTimeoutSeconds, or the whole number of seconds (at
// least 1) in the environment variable ZINDLE_STALL_TIMEOUT (read at every prepare, for tests).
int stallTimeoutSeconds();

// The total time limit of a document transfer: DocumentTimeLimitStallWindows stall time-outs.
int documentTimeLimitSeconds();

// How a transfer picks its proxy when the caller names none.
enum class ProxyMode : int
{
    System = 0, // the given proxy, else discoveredProxy() when set, else none
    Direct = 1, // the given proxy, else none
};

// The proxy through which the connectivity probe reached the update server; empty when the
// update server is reached directly (or before the probe ran).
QString discoveredProxy();
void setDiscoveredProxy(const QString &proxy);

// One response header line as libcurl hands it to the header sink (Latin-1 bytes, line end
// included) turned into the name and value the response-header map stores: the text trimmed and
// cut at each ": ", the name the first piece and the value the second (empty when there is none).
// Never fails.
void splitResponseHeaderLine(const QByteArray &line, QString *name, QString *value);

// The request header line "name: value" as sent, each character one byte (Latin-1, the way
// response headers are read: an entity tag goes back to the server byte for byte as it came).
// Returns an empty array when a character cannot be sent as one byte (beyond U+00FF, CR, LF or
// NUL); such a header is not sent.
QByteArray requestHeaderLine(const QString &name, const QString &value);

class HttpTransfer
{
public:
    // Statuses this class gives its own limits (libcurl's codes for the same conditions).
    enum : int
    {
        TimedOut = 28,         // connect time-out, stall time-out or time limit
        TooManyRedirects = 47, // more than MaxRedirects
        BodyTooLarge = 63,     // the body limit was exceeded (announced or received)
    };

    // The longest time limit setTimeLimit takes (INT_MAX milliseconds, about 24 days): libcurl
    // refuses a longer one, and the transfer would then have no limit at all.
    static constexpr qint64 MaxTimeLimitSeconds = 2147483;

    HttpTransfer();
    ~HttpTransfer(); // cleans up the easy handle; the output device is left as it is
    HttpTransfer(const HttpTransfer &) = delete;
    HttpTransfer &operator=(const HttpTransfer &) = delete;

    // Creates the transfer state and sets the request options; nothing is sent yet. `output`
    // must be open for writing and outlive the transfer. Call once per handle. The body reaches
    // the output in writes of up to 1 MiB, at least every 100 ms while it arrives, and wholly
    // before perform returns; an output that takes less than it is offered ends the transfer
    // with status 23.
    void prepare(const QUrl &url, QIODevice *output, ProxyMode mode = ProxyMode::System,
                 const QString &proxy = QString());
    // Adds (or replaces) one request header; between prepare and perform. It goes out as
    // requestHeaderLine makes it, or not at all when that cannot send it.
    void setRequestHeader(const QString &name, const QString &value);
    // Caps the body: an announced length above `bytes`, or more body bytes than that arriving,
    // ends the transfer with status 63 (what the output already took stays there). Between
    // prepare and perform; no cap by default.
    void setBodyLimit(qint64 bytes);
    // Ends the whole transfer (connecting included) with status 28 once it has run for
    // `seconds` (at least 1; more than MaxTimeLimitSeconds counts as that). Between prepare and
    // perform; by default only the connect and stall time-outs apply.
    void setTimeLimit(qint64 seconds);

    // Runs the request to its end and returns status(). A transfer whose last whole stall window
    // (stallTimeoutSeconds()) brought fewer than MinimumBytesPerSecond body bytes a second ends
    // with 28 (so does a response without a body that takes a whole window, header lines and
    // all); more than MaxRedirects redirects end it with 47. Without a usable easy handle (not
    // prepared, or libcurl could not create one) nothing is sent and the status is 43.
    int perform();
    // The same as a HEAD request (no body).
    int performHead();

    // The libcurl error code (below 100) when the transfer failed, otherwise the HTTP response
    // code; 0 before a transfer has run or when the code cannot be read.
    int status() const;
    // libcurl's result of the last transfer apart: 0 when the transfer itself worked (whatever the
    // server answered) or none has run; this class's own limits give 28, 47 and 63 as above.
    int curlCode() const;
    // The HTTP status the server answered, apart: 0 when no answer arrived (or none ran). A transfer
    // that failed after the answer's status line (a stall in the body, say) keeps that status.
    int httpStatus() const;
    // MD5 of every body byte the output accepted (MD5 of nothing when none).
    QByteArray bodyDigest() const;
    // The value stored for a response header name (case-sensitive); empty when never received.
    QString responseHeader(const QString &name) const;
    // Every response header name received so far, in name order (status lines and the empty
    // name of the blank line that ends a header block included).
    QStringList responseHeaderNames() const;
    // After performHead: the announced body length, -1 when the server sent none; 0 when the
    // transfer failed or the length cannot be read.
    qint64 contentLength() const;
    // The proxy text handed to libcurl; empty when no proxy option was set.
    QString chosenProxy() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    int run(bool head);
};

// The failure record of a failed transfer: the code given, libcurl's code and the HTTP status of
// the transfer, and the address as the path.
FailureRecord transferFailure(Failure code, const HttpTransfer &transfer, const QUrl &url);

} // namespace Zindle
