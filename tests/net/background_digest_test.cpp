// The background digest against Qt's one-shot MD5: bodies below and far above the part hashed in
// the caller, fed in pieces of awkward sizes, with a look at the digest half way.
#include "net/background_digest_p.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

// Seeds the generator with a fixed value, so every call with the same size gives the same bytes,
// and failures can be reproduced; each byte is the low 8 bits of one 32-bit draw.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(20261216);
    for (char &c : bytes)
        c = char(generator.generate() & 0xFF);
    return bytes;
}

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

TEST(BackgroundDigest, EqualsTheOneShotDigestForEverySizeAndPiece)
{
    // One 27 MiB body serves every case, and each case digests a prefix of it. The largest cases
    // are well above one MiB, so pieces of several MiB are fed as well.
    const QByteArray body = randomBytes(27 << 20);
    const struct
    {
        int size;
        int piece;
    } cases[] = {{0, 1},
                 {1, 1},
                 {64, 7},
                 {1 << 20, 16384},
                 {(1 << 20) + 1, 65537},
                 {27 << 20, 1 << 20},
                 {27 << 20, 3 * (1 << 20) + 5},
                 {20 << 20, 9 << 20}};
    for (const auto &c : cases) {
        BackgroundDigest digest;
        // Feeds whole pieces and shortens the last one: for 1 MiB + 1 bytes in pieces of 65537,
        // that is 15 pieces and then 65522 bytes. A size of 0 feeds nothing, so the result must be
        // the digest of no bytes.
        for (int at = 0; at < c.size; at += c.piece)
            digest.addData(body.constData() + at, qMin(c.piece, c.size - at));
        EXPECT_EQ(digest.result(), md5(body.left(c.size))) << c.size << " in pieces of " << c.piece;
    }
}

TEST(BackgroundDigest, ALookHalfWayDoesNotDisturbTheRest)
{
    const QByteArray body = randomBytes(12 << 20);
    BackgroundDigest digest;
    const int half = 6 << 20;
    // 6 MiB in steps of 100000 is 62 full pieces and then a last piece of 91456 bytes.
    for (int at = 0; at < half; at += 100000)
        digest.addData(body.constData() + at, qMin(100000, half - at));
    EXPECT_EQ(digest.result(), md5(body.left(half)));
    digest.addData(body.constData() + half, body.size() - half);
    EXPECT_EQ(digest.result(), md5(body));
    // An empty piece with a null pointer must leave the digest as it was.
    digest.addData(nullptr, 0);
    EXPECT_EQ(digest.result(), md5(body));
}

} // namespace
