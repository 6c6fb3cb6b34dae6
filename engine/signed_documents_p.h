// The signed channel applied to the update server's documents: fetching a document's ".sig",
// checking a fetched or a stored document against it, and keeping the accepted signature file
// beside the local version list ("versions.xml.sig"), so that a 304 answer and the launcher's
// offline read check the stored list too and a list older than the accepted one is refused.
// Everything here is for a build with keys (channelKeys() not empty); without keys nothing calls it.
#pragma once

#ifndef ZINDLE_PRIVATE_ENGINE
#error "engine/signed_documents_p.h is private to engine/ (see engine/layer.rules)"
#endif

#include "engine/channel_signature.h"
#include "platform/failure.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace Zindle {

// Appended to a document's name, on the server and for the stored copy beside the local list.
extern const char SignatureSuffix[]; // ".sig"

// The local version list's signature file: "<list>.sig".
QString storedSignaturePath(const QString &listPath);

// A signature file as found: its bytes and the check of the document against them.
struct DocumentSignature
{
    QByteArray file;
    SignatureCheck check;

    bool accepted() const { return check.verdict == SignatureVerdict::Accepted; }
};

// The failure code of a verdict other than Accepted (SignatureUnreadable, ...).
Failure signatureFailure(SignatureVerdict verdict);

// Fetches "<documentUrl>.sig" from the update server and checks `body` against it under the
// build's keys, refusing a signed time below `newestAccepted`. None when accepted; otherwise the
// cause (SignatureMissing with the .sig transfer's numbers when it did not answer 200, else the
// verdict's code with the .sig address).
FailureRecord fetchSignature(const QUrl &documentUrl, const QByteArray &body, qint64 newestAccepted,
                             DocumentSignature *signature);

// The stored list's body (the local file after its tag line) checked against the stored
// signature file beside it. `present` tells whether a stored signature file exists at all.
// A file that cannot be read, or a list larger than a document may be, is Unreadable.
struct StoredList
{
    bool present = false;
    DocumentSignature signature;
};
StoredList checkStoredList(const QString &listPath);

// The signature file to store while the new list replaces the old one: the new lines, then the
// stored ones that verify the old list, when both fit in a signature file (so that whichever list
// a crash leaves has its line beside it); the new lines alone otherwise. Never fails.
QByteArray transitionalSignatures(const QByteArray &newFile, const StoredList &stored);

} // namespace Zindle
