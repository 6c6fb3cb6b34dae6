// The signed channel: detached signatures of the version list and the manifests, checked against
// the ECDSA P-256 public keys the build names (cmake/BuildSettings.cmake: ZINDLE_CHANNEL_KEY, the
// current key, and ZINDLE_CHANNEL_NEXT_KEY, the next one during a rotation). A build without keys
// never asks for a signature, and everything here then goes unused.
//
// A signature file ("versions.xml.sig", "<version>.xml.sig" beside the document on the update
// server, tools/signing.py writes them) is ASCII text of at most MaxSignatureLines lines, each
// "<key-id> <time> <signature>" with single blanks between and an LF after (a CR before the LF is
// dropped; a last line without LF counts):
//   key-id     8 lower-case hex digits: the first 4 bytes of SHA-256 over the key's 65-byte
//              uncompressed point (04 || X || Y);
//   time       the signing time in Unix seconds, plain ASCII decimal (no sign, no leading zero,
//              at most 18 digits);
//   signature  128 lower-case hex digits: r || s, 32 bytes each, big-endian;
// and the signature covers SHA-256 of the time exactly as written, one LF, then the document's
// bytes exactly as served. A document is accepted when one line verifies under a key the build
// holds; its signed time is the newest time among the lines that verify.
#pragma once

#include <QByteArray>
#include <QList>

namespace Zindle {

// Lines beyond this many are not read: a signature file is a few lines (two during a rotation of
// the key or of the document).
constexpr int MaxSignatureLines = 16;
// A signature file longer than this is refused unread.
constexpr int MaxSignatureFileBytes = 4096;

struct ChannelKey
{
    QByteArray point; // 65 bytes: 04 || X || Y
    QByteArray id;    // 8 lower-case hex digits
};

// The key of 130 hex digits (an uncompressed point; blanks around it ignored); false when the
// text is no such point (the curve check is left to the verifier, which refuses a point off it).
bool channelKeyFromHex(const QByteArray &hex, ChannelKey *key);

// The keys this build holds, current first; empty when the build names none. A key setting that
// is not a well-formed point is left out. A test build (ZINDLE_FAULT_STEPS) takes the keys from
// ZINDLE_TEST_CHANNEL_KEYS instead when that is set (hex points separated by commas); the product
// reads them from the build alone.
const QList<ChannelKey> &channelKeys();

// The outcome of checking a document against its signature file.
enum class SignatureVerdict
{
    Accepted,   // a line verified under a held key and is not older than the newest accepted time
    Unreadable, // no line of the form above (an empty or oversized file included)
    UnknownKey, // well-formed lines, none by a key this build holds
    Invalid,    // a line by a held key, but no line verifies
    Older,      // a line verifies, but every verifying line is older than the newest accepted time
};

struct SignatureCheck
{
    SignatureVerdict verdict = SignatureVerdict::Unreadable;
    qint64 time = -1; // the signed time of an accepted (or older) document; -1 otherwise
};

// Checks `document` against the signature file `signatures` under `keys`. A document whose newest
// verifying time is below `newestAccepted` is Older (a negative `newestAccepted` accepts any
// time). Never fails otherwise: every problem is a verdict.
SignatureCheck checkSignature(const QByteArray &document, const QByteArray &signatures,
                              const QList<ChannelKey> &keys, qint64 newestAccepted = -1);

// The name the trail gives a verdict ("Invalid").
const char *signatureVerdictName(SignatureVerdict verdict);

} // namespace Zindle
