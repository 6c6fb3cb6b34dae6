// A small document fetched into memory (the version list, a manifest, the probe image, the
// report's answer): one HttpTransfer into a buffer this object owns, with the body capped at
// MaxDocumentBytes so that no answer can grow a buffer without bound, and the whole transfer at
// documentTimeLimitSeconds() so that no answer keeps its caller waiting without bound.
#pragma once

#include "net/http_transfer.h"

#include <QBuffer>
#include <QByteArray>

namespace Zindle {

class DocumentTransfer
{
public:
    // Prepares the request (HttpTransfer::prepare) into the buffer, capped at MaxDocumentBytes
    // and documentTimeLimitSeconds() (a caller may set a shorter time limit on transfer()).
    // Nothing is sent yet; a request that cannot be prepared fails at perform with status 43.
    explicit DocumentTransfer(const QUrl &url, ProxyMode mode = ProxyMode::System,
                              const QString &proxy = QString());
    DocumentTransfer(const DocumentTransfer &) = delete;
    DocumentTransfer &operator=(const DocumentTransfer &) = delete;

    // The transfer, for request headers and limits before perform, response headers, digest and
    // status after it.
    HttpTransfer &transfer() { return transfer_; }
    // Runs the request; returns the transfer status (HttpTransfer::perform).
    int perform() { return transfer_.perform(); }
    // The body received (all of it after perform; part of it when the transfer failed).
    const QByteArray &body() const { return buffer_.data(); }

private:
    QBuffer buffer_; // declared first: it outlives the transfer that writes into it
    HttpTransfer transfer_;
};

} // namespace Zindle
