// Fetching, checking and storing the signature files of the version list and the manifests.
#include "engine/signed_documents_p.h"

#include "engine/version_list_file_p.h"
#include "net/document_transfer.h"

#include <QFile>

namespace Zindle {

// The same suffix names the .sig document on the server and the stored copy beside the local list.
const char SignatureSuffix[] = ".sig";

QString storedSignaturePath(const QString &listPath)
{
    return listPath + QLatin1String(SignatureSuffix); // VersionSignatureFileName beside the list
}

// The return after the switch covers a value outside the listed verdicts, which is treated as
// invalid.
Failure signatureFailure(SignatureVerdict verdict)
{
    switch (verdict) {
    case SignatureVerdict::Accepted:
        return Failure::None;
    case SignatureVerdict::Unreadable:
        return Failure::SignatureUnreadable;
    case SignatureVerdict::UnknownKey:
        return Failure::SignatureKeyUnknown;
    case SignatureVerdict::Invalid:
        return Failure::SignatureInvalid;
    case SignatureVerdict::Older:
        return Failure::SignatureOlder;
    }
    return Failure::SignatureInvalid;
}

// The .sig address is the fully encoded document address with the suffix appended. The body limit
// is one byte above the largest allowed signature file, so an oversized file is not cut to exactly
// the maximum.
FailureRecord fetchSignature(const QUrl &documentUrl, const QByteArray &body, qint64 newestAccepted,
                             DocumentSignature *signature)
{
    const QUrl url(documentUrl.toString(QUrl::FullyEncoded) + QLatin1String(SignatureSuffix),
                   QUrl::StrictMode);
    DocumentTransfer transfer(url);
    transfer.transfer().setBodyLimit(MaxSignatureFileBytes + 1);
    if (transfer.perform() != 200)
        return transferFailure(Failure::SignatureMissing, transfer.transfer(), url);
    // The fetched bytes are kept in the caller's record even when the check rejects them.
    signature->file = transfer.body();
    signature->check = checkSignature(body, signature->file, channelKeys(), newestAccepted);
    if (signature->accepted())
        return FailureRecord();
    return transferFailure(signatureFailure(signature->check.verdict), transfer.transfer(), url);
}

// Returns with only present set when the signature file is too large or cannot be opened, or when
// the list is too large or cannot be opened. readStoredTag moves past the tag line so the signed
// body is checked as it was fetched. No newest-accepted time applies here.
StoredList checkStoredList(const QString &listPath)
{
    StoredList stored;
    QFile signatureFile(storedSignaturePath(listPath));
    stored.present = signatureFile.exists();
    if (!stored.present || signatureFile.size() > MaxSignatureFileBytes ||
        !signatureFile.open(QIODevice::ReadOnly))
        return stored;
    stored.signature.file = signatureFile.readAll();

    QFile list(listPath);
    // The tag line is at most one header line long; anything larger than a document plus that
    // line was never written by a check.
    if (list.size() > MaxDocumentBytes + 64 * 1024 || !list.open(QIODevice::ReadOnly))
        return stored;
    readStoredTag(&list);
    const QByteArray body = list.readAll();
    stored.signature.check = checkSignature(body, stored.signature.file, channelKeys());
    return stored;
}

// For example, new "A" and stored "B\n" give "A\nB\n": a newline is added after new lines that
// lack one. The new file alone is returned when the stored signature was not accepted or the
// joined file breaks the byte or line limit.
QByteArray transitionalSignatures(const QByteArray &newFile, const StoredList &stored)
{
    if (!stored.signature.accepted())
        return newFile;
    QByteArray both = newFile;
    if (!both.isEmpty() && !both.endsWith('\n'))
        both += '\n';
    both += stored.signature.file;
    if (both.size() > MaxSignatureFileBytes || both.count('\n') > MaxSignatureLines)
        return newFile;
    return both;
}

} // namespace Zindle
