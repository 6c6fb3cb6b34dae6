// The signed channel's checks: a signature file's lines are read as written, a document verifies
// only byte for byte under a key the build holds, the newest verifying time counts, and a time
// older than the newest accepted one is refused. The vectors were made with tools/signing.py
// (python3-cryptography) and, for one line, with `openssl dgst -sha256 -sign` whose DER signature
// was split into r || s: the system's verifier must accept both.
#include "engine/channel_signature.h"

#include "engine/p256_verifier_p.h"

#include <QByteArray>

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

// Each key is 130 hex digits, so 65 bytes once parsed; the tests below cut it to 128 digits or
// swap in a non-hex digit to get unreadable input.
const QByteArray KeyA =
    "044a4f1fff602e5d9add3b2aa7c2235403d2826dd6b401bbd1a0d873ab03fe39f0c494bcbd2fbdc5ecb22b70ed7bc1a1"
    "85e5e868a96c3350a2c23a59dd5bbd5f73";
const QByteArray KeyB =
    "043c2047503dc0665b94e3ae94ef53c2fc4ff8e01b269a19270b896effa1d1ca6b3b2776cc7f5636c847437bbc2fcb0b"
    "40b8f0616a77e6a58c444a8124fc738eec";
// Signatures cover these bytes exactly, including the final LF, so the cases below that change one
// byte or add a blank must fail verification.
const QByteArray Document = "<Versions><Version version=\"1.0\"/></Versions>\n";
// Key A over Document at 1000 and 2000, key B at 1000, key A at 1500 made by the openssl CLI.
const QByteArray LineA1000 =
    "c337ff45 1000 "
    "13dfaccca5e0c807c4ca8c7a5ee5d03569d495e6fb408bf438f1f0407ac4223fe8752ec5b6b85fa5b0b3a50ac7cc58"
    "63d75a8660aa30963db66b9afda67bd88c";
// Each line holds an id, a blank, a decimal time, a blank and 128 hex digits of signature, which
// is 64 bytes split as r followed by s; the id and time fields are 14 characters in all.
const QByteArray LineA2000 =
    "c337ff45 2000 "
    "3ca7b5bf65fc79e54c933b4efb2c788ba5f14f392e4e78a287c1bb5c9717053eb68a6ac43015f99c09d48baf1741"
    "15f4ebe43ff1072ff64704a787564cca17f1";
const QByteArray LineB1000 =
    "4d312dd0 1000 "
    "19747743a73edce23af8bb428b989c978127c44e0dbd90bc4828ce2c741c84bac4dacd389f55830255fe5c29ff59"
    "e8c3c373761ae8ded7f8f73602260cb7d718";
const QByteArray LineA1500Cli =
    "c337ff45 1500 "
    "3daaa3495a3b2f3f0288e207ee2034149a5d7810390dcd507585956685087ebf8c3df3428bc8121b1005a729"
    "910ab2c91fe26d5fd8d568b6ebf32402365b9421";

// A key that fails to parse records a test failure through EXPECT_TRUE, yet the helper still
// returns the default-constructed key, so the test that called it keeps running.
ChannelKey key(const QByteArray &hex)
{
    ChannelKey parsed;
    EXPECT_TRUE(channelKeyFromHex(hex, &parsed));
    return parsed;
}

// Puts an LF after every line, including the last; the "no LF" and "CR LF" cases pass raw lines
// instead to vary the ending.
QByteArray lines(std::initializer_list<QByteArray> list)
{
    QByteArray file;
    for (const QByteArray &line : list)
        file += line + '\n';
    return file;
}

// Key B's line with key A's id: a held key whose line does not verify.
QByteArray lineB1000AsA()
{
    // mid(8) keeps B's own " 1000 " and signature, so only the id changes. The key is found, but
    // the signature does not check under it.
    return QByteArray("c337ff45") + LineB1000.mid(8);
}

} // namespace

// Parsing ignores surrounding whitespace and accepts upper-case key hex, while a signature file
// with upper-case hex is Unreadable in the verdict cases.
TEST(ChannelSignature, KeyIdIsTheStartOfTheSha256OfThePoint)
{
    EXPECT_EQ(key(KeyA).id, QByteArray("c337ff45"));
    EXPECT_EQ(key(KeyB).id, QByteArray("4d312dd0"));
    EXPECT_EQ(key(" " + KeyA.toUpper() + "\n").point, key(KeyA).point);

    ChannelKey parsed;
    EXPECT_FALSE(channelKeyFromHex(KeyA.left(128), &parsed));     // short
    EXPECT_FALSE(channelKeyFromHex("03" + KeyA.mid(2), &parsed)); // not an uncompressed point
    EXPECT_FALSE(channelKeyFromHex(KeyA.left(129) + "g", &parsed));
    EXPECT_FALSE(channelKeyFromHex(QByteArray(), &parsed));
}

TEST(ChannelSignature, TheSystemVerifierChecksRawSignatures)
{
    const QByteArray point = key(KeyA).point;
    // mid(14) skips "c337ff45 1000 ", leaving the 64-byte r || s.
    const QByteArray rs = QByteArray::fromHex(LineA1000.mid(14));
    // The signed message is the time, an LF, then the document, so the line's time is covered by
    // the signature as well.
    const QByteArray message = "1000\n" + Document;
    EXPECT_TRUE(verifyP256(point, message, rs));

    QByteArray flippedMessage = message;
    // Index 10 is past the 5 bytes of "1000\n", so this flip lands inside the document.
    flippedMessage[10] = char(flippedMessage.at(10) ^ 1);
    EXPECT_FALSE(verifyP256(point, flippedMessage, rs));
    QByteArray flippedSignature = rs;
    // Byte 40 falls in s, the second 32 bytes.
    flippedSignature[40] = char(flippedSignature.at(40) ^ 1);
    EXPECT_FALSE(verifyP256(point, message, flippedSignature));
    EXPECT_FALSE(verifyP256(key(KeyB).point, message, rs));
    QByteArray offCurve = point;
    // Index 64 is the point's last byte, so flipping it changes the y coordinate.
    offCurve[64] = char(offCurve.at(64) ^ 1);
    EXPECT_FALSE(verifyP256(offCurve, message, rs));
    // One byte short of r || s must be refused rather than padded.
    EXPECT_FALSE(verifyP256(point, message, rs.left(63)));
    EXPECT_FALSE(verifyP256(point, message, QByteArray(64, '\0')));
}

TEST(ChannelSignature, VerdictsOfTheSignatureFile)
{
    const QList<ChannelKey> heldA = {key(KeyA)};
    // B is listed first, so a match does not depend on the order of the held keys.
    const QList<ChannelKey> heldBoth = {key(KeyB), key(KeyA)};
    QByteArray changed = Document;
    changed[20] = char(changed.at(20) ^ 1);
    // The file is one line followed by MaxSignatureFileBytes LFs, so it exceeds the limit even
    // though its first line would verify.
    const QByteArray longest = lines({LineA1000}) + QByteArray(MaxSignatureFileBytes, '\n');

    const struct
    {
        const char *name;
        QByteArray document;
        QByteArray signatures;
        QList<ChannelKey> keys;
        // The freshness cases set this value; every other row passes -1.
        qint64 newestAccepted;
        SignatureVerdict verdict;
        // A row expects -1 when no line verifies. In the Older case the rejected line's time,
        // 1000, is still reported.
        qint64 time;
    } cases[] = {
        {"one line", Document, lines({LineA1000}), heldA, -1, SignatureVerdict::Accepted, 1000},
        {"made by the openssl CLI", Document, lines({LineA1500Cli}), heldA, -1, SignatureVerdict::Accepted,
         1500},
        {"no LF after the last line", Document, LineA1000, heldA, -1, SignatureVerdict::Accepted, 1000},
        {"CR LF", Document, LineA1000 + "\r\n", heldA, -1, SignatureVerdict::Accepted, 1000},
        {"the newest verifying line counts", Document, lines({LineA1000, LineA2000, LineA1500Cli}), heldA, -1,
         SignatureVerdict::Accepted, 2000},
        {"a line for another document beside", changed, lines({LineA1000, LineA2000}), heldA, -1,
         SignatureVerdict::Invalid, -1},
        {"the document changed by one byte", changed, lines({LineA1000}), heldA, -1,
         SignatureVerdict::Invalid, -1},
        {"the document one byte longer", Document + ' ', lines({LineA1000}), heldA, -1,
         SignatureVerdict::Invalid, -1},
        {"another key's line", Document, lines({LineB1000}), heldA, -1, SignatureVerdict::UnknownKey, -1},
        {"another key's signature under a held id", Document, lines({lineB1000AsA()}), heldA, -1,
         SignatureVerdict::Invalid, -1},
        {"the next key held too", Document, lines({LineB1000}), heldBoth, -1, SignatureVerdict::Accepted,
         1000},
        {"a line of each key, one held", Document, lines({LineB1000, LineA2000}), heldA, -1,
         SignatureVerdict::Accepted, 2000},
        {"the time changed", Document, lines({QByteArray(LineA1000).replace(" 1000 ", " 1001 ")}), heldA, -1,
         SignatureVerdict::Invalid, -1},
        {"the time with a leading zero", Document,
         lines({QByteArray(LineA1000).replace(" 1000 ", " 01000 ")}), heldA, -1, SignatureVerdict::Unreadable,
         -1},
        {"upper-case hex", Document, lines({LineA1000.toUpper()}), heldA, -1, SignatureVerdict::Unreadable,
         -1},
        {"two blanks", Document, lines({QByteArray(LineA1000).replace(" 1000 ", "  1000 ")}), heldA, -1,
         SignatureVerdict::Unreadable, -1},
        {"a short signature", Document, lines({LineA1000.left(LineA1000.size() - 2)}), heldA, -1,
         SignatureVerdict::Unreadable, -1},
        {"empty", Document, QByteArray(), heldA, -1, SignatureVerdict::Unreadable, -1},
        {"an HTML error page", Document, "<html><body>Not Found</body></html>\n", heldA, -1,
         SignatureVerdict::Unreadable, -1},
        {"longer than a signature file may be", Document, longest, heldA, -1, SignatureVerdict::Unreadable,
         -1},
        {"the line after the sixteenth", Document, QByteArray(MaxSignatureLines, '\n') + LineA1000, heldA, -1,
         SignatureVerdict::Unreadable, -1},
        {"no key held", Document, lines({LineA1000}), {}, -1, SignatureVerdict::UnknownKey, -1},
        {"as new as the newest accepted", Document, lines({LineA2000}), heldA, 2000,
         SignatureVerdict::Accepted, 2000},
        {"older than the newest accepted", Document, lines({LineA1000}), heldA, 1001, SignatureVerdict::Older,
         1000},
        {"one line new enough", Document, lines({LineA1000, LineA2000}), heldA, 1500,
         SignatureVerdict::Accepted, 2000},
    };
    // Verdicts are compared by name so a failure prints readable values, and every expectation is
    // tagged with the case name.
    for (const auto &c : cases) {
        const SignatureCheck check = checkSignature(c.document, c.signatures, c.keys, c.newestAccepted);
        EXPECT_STREQ(signatureVerdictName(check.verdict), signatureVerdictName(c.verdict)) << c.name;
        EXPECT_EQ(check.time, c.time) << c.name;
    }
}
