// Reading signature files and checking documents against them under the build's keys.
#include "engine/channel_signature.h"

#include "engine/p256_verifier_p.h"

#include "build_settings.h"

#include <QCryptographicHash>

#include <cstdlib>

namespace Zindle {

namespace {

bool isLowerHex(const QByteArray &text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The time as the line writes it: plain decimal, no sign, no leading zero, at most 18 digits.
bool isPlainTime(const QByteArray &text)
{
    // The length test runs first: at most 18 digits keeps the value below the qint64 maximum (19
    // digits), so toLongLong in checkSignature cannot overflow; "0" alone passes.
    if (text.isEmpty() || text.size() > 18 || (text.size() > 1 && text.at(0) == '0'))
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

struct SignatureLine
{
    QByteArray keyId;
    QByteArray time;      // as written: it is part of the signed message
    QByteArray signature; // 64 bytes
};

// The line is taken by value so the CR can be chopped locally; split(' ') turns a doubled blank
// into an empty field, so any spacing other than single blanks fails the count of 3.
bool parseLine(QByteArray line, SignatureLine *parsed)
{
    if (line.endsWith('\r'))
        line.chop(1);
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() != 3 || fields.at(0).size() != 8 || !isLowerHex(fields.at(0)) ||
        !isPlainTime(fields.at(1)) || fields.at(2).size() != 128 || !isLowerHex(fields.at(2)))
        return false;
    parsed->keyId = fields.at(0);
    parsed->time = fields.at(1);
    // 128 hex digits decode to the 64 bytes r || s.
    parsed->signature = QByteArray::fromHex(fields.at(2));
    return true;
}

QList<ChannelKey> keysFromList(const QByteArray &list)
{
    QList<ChannelKey> keys;
    // An empty build setting splits into one empty string, which channelKeyFromHex refuses, so a
    // build without keys yields an empty list; the current key comes first because it is appended
    // first.
    for (const QByteArray &hex : list.split(',')) {
        ChannelKey key;
        if (channelKeyFromHex(hex, &key))
            keys.append(key);
    }
    return keys;
}

QList<ChannelKey> loadKeys()
{
#ifdef ZINDLE_FAULT_STEPS
    if (qEnvironmentVariableIsSet("ZINDLE_TEST_CHANNEL_KEYS"))
        return keysFromList(qgetenv("ZINDLE_TEST_CHANNEL_KEYS"));
#endif
    return keysFromList(QByteArray(ZINDLE_BUILD_CHANNEL_KEY) + ',' +
                        QByteArray(ZINDLE_BUILD_CHANNEL_NEXT_KEY));
}

} // namespace

bool channelKeyFromHex(const QByteArray &hex, ChannelKey *key)
{
    // Unlike signature lines, upper case and surrounding blanks are tolerated here; 130 digits
    // decode to 65 bytes whose first must be 0x04.
    const QByteArray text = hex.trimmed().toLower();
    if (text.size() != 130 || !isLowerHex(text))
        return false;
    const QByteArray point = QByteArray::fromHex(text);
    if (point.at(0) != 0x04)
        return false;
    key->point = point;
    // The first 4 hash bytes as 8 hex digits match the key-id field compared in checkSignature.
    key->id = QCryptographicHash::hash(point, QCryptographicHash::Sha256).left(4).toHex();
    return true;
}

const QList<ChannelKey> &channelKeys()
{
    // Loaded once on first call, so later changes to the environment are not seen.
    static const QList<ChannelKey> keys = loadKeys();
    return keys;
}

SignatureCheck checkSignature(const QByteArray &document, const QByteArray &signatures,
                              const QList<ChannelKey> &keys, qint64 newestAccepted)
{
    SignatureCheck check;
    // Returns the default: Unreadable with time -1.
    if (signatures.size() > MaxSignatureFileBytes)
        return check;
    bool wellFormed = false;
    bool heldKey = false;
    qint64 newest = -1;
    const QList<QByteArray> lines = signatures.split('\n');
    // A final LF leaves an empty last element, which fails parsing and is skipped like any
    // malformed line.
    for (int i = 0; i < lines.size() && i < MaxSignatureLines; ++i) {
        SignatureLine line;
        if (!parseLine(lines.at(i), &line))
            continue;
        wellFormed = true;
        // Every key with a matching id is tried, so two held keys sharing an id both get a chance
        // to verify.
        for (const ChannelKey &key : keys) {
            if (key.id != line.keyId)
                continue;
            heldKey = true;
            if (verifyP256(key.point, line.time + '\n' + document, line.signature))
                newest = qMax(newest, line.time.toLongLong());
        }
    }
    // Precedence is verified, then held key, then well-formed: with newest 1700000000 and
    // newestAccepted 1700000500 the result is Older, time still set; a newestAccepted of -1
    // accepts any verified time.
    if (newest >= 0) {
        check.time = newest;
        check.verdict = newest < newestAccepted ? SignatureVerdict::Older : SignatureVerdict::Accepted;
    } else if (heldKey) {
        check.verdict = SignatureVerdict::Invalid;
    } else if (wellFormed) {
        check.verdict = SignatureVerdict::UnknownKey;
    }
    return check;
}

const char *signatureVerdictName(SignatureVerdict verdict)
{
    switch (verdict) {
    case SignatureVerdict::Accepted:
        return "Accepted";
    case SignatureVerdict::Unreadable:
        return "Unreadable";
    case SignatureVerdict::UnknownKey:
        return "UnknownKey";
    case SignatureVerdict::Invalid:
        return "Invalid";
    case SignatureVerdict::Older:
        return "Older";
    }
    // Reached only for a value outside the listed enumerators.
    return "Unknown";
}

} // namespace Zindle
