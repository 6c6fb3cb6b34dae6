// The document transfer: a buffer opened for writing and a transfer prepared into it.
#include "net/document_transfer.h"

namespace Zindle {

DocumentTransfer::DocumentTransfer(const QUrl &url, ProxyMode mode, const QString &proxy)
{
    buffer_.open(QIODevice::WriteOnly);
    transfer_.prepare(url, &buffer_, mode, proxy);
    transfer_.setBodyLimit(MaxDocumentBytes);
    transfer_.setTimeLimit(documentTimeLimitSeconds());
}

} // namespace Zindle
