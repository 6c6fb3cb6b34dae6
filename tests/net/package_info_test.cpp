// The package records' digest text: decodeHashText reads hexadecimal digits from the end.
#include "net/package_info.h"

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

const char Md5Hex[] = "0123456789abcdef0123456789abcdef";

TEST(HashText, DecodesFromTheEnd)
{
    EXPECT_EQ(decodeHashText("00ff10").toHex(), "00ff10");
    EXPECT_EQ(decodeHashText("F").toHex(), "0f");
    EXPECT_EQ(decodeHashText("1-2-3").toHex(), "0123");
    EXPECT_EQ(decodeHashText("xyz").toHex(), "");
    EXPECT_EQ(decodeHashText("").size(), 0);
    EXPECT_EQ(decodeHashText(QString::fromLatin1(Md5Hex)).size(), 16);
}

} // namespace
