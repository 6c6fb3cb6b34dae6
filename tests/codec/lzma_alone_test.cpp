// decodeLzmaAlone: streams made by Python's lzma module (with and without a stated size, cut
// short, with bad properties) and one made by the LZMA SDK's encoder whose stated size ends the
// output before the range coder would.
#include "codec/lzma_alone.h"

#include "engine_fixtures.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

struct LzmaCase
{
    const char *stream;
    bool result;
    const char *expected; // fixture with the expected output, or nullptr for none
    int expectedPrefix;   // when > 0: the output is exactly the first bytes of expected
};

class LzmaAlone : public ::testing::TestWithParam<LzmaCase>
{
};

TEST_P(LzmaAlone, DecodesAsFarAsTheStreamGoes)
{
    const LzmaCase &c = GetParam();
    QFile input(fixture(QString("lzma/") + c.stream));
    ASSERT_TRUE(input.open(QIODevice::ReadOnly));
    QByteArray output;
    QBuffer out(&output);
    out.open(QIODevice::WriteOnly);
    EXPECT_EQ(decodeLzmaAlone(&input, &out), c.result) << c.stream;
    if (!c.expected) {
        EXPECT_TRUE(output.isEmpty()) << c.stream;
        return;
    }
    QByteArray expected = readAll(fixture(QString("lzma/") + c.expected));
    ASSERT_FALSE(expected.isEmpty());
    if (c.expectedPrefix > 0)
        expected = expected.left(c.expectedPrefix);
    EXPECT_EQ(output.size(), expected.size()) << c.stream;
    EXPECT_TRUE(output == expected) << c.stream;
}

INSTANTIATE_TEST_SUITE_P(PythonStreams, LzmaAlone,
                         ::testing::Values(LzmaCase{"unknown-size.lzma", true, "content.bin", 0},
                                           LzmaCase{"sized-100000.lzma", true, "content-100000.bin", 0},
                                           LzmaCase{"sized-131072-of-200000.lzma", true, "content.bin",
                                                    131072},
                                           LzmaCase{"short.lzma", false, nullptr, 0},
                                           LzmaCase{"bad-properties.lzma", true, nullptr, 0}));

TEST(LzmaAloneEdges, TruncatedStreamEndsWithAPrefix)
{
    QFile input(fixture("lzma/truncated.lzma"));
    ASSERT_TRUE(input.open(QIODevice::ReadOnly));
    QByteArray output;
    QBuffer out(&output);
    out.open(QIODevice::WriteOnly);
    EXPECT_TRUE(decodeLzmaAlone(&input, &out));
    const QByteArray content = readAll(fixture("lzma/content.bin"));
    EXPECT_GT(output.size(), 0);
    EXPECT_LT(output.size(), content.size());
    EXPECT_TRUE(content.startsWith(output));
}

TEST(LzmaAloneEdges, AStatedSizeEndsTheOutput)
{
    // Ten bytes encoded by the LZMA SDK's encoder with their size in the header and no end mark:
    // the range coder's last bytes would decode on into an eleventh byte.
    QByteArray stream = QByteArray::fromHex("5a00000100"
                                            "0a00000000000000"
                                            "0002800f3036253a40ca1b05baa5df00");
    QBuffer input(&stream);
    input.open(QIODevice::ReadOnly);
    QByteArray output;
    QBuffer out(&output);
    out.open(QIODevice::WriteOnly);
    EXPECT_TRUE(decodeLzmaAlone(&input, &out));
    EXPECT_EQ(output.toHex().toStdString(), "05008000362001945820");
}

} // namespace
