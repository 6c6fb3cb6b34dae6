// loadPicture: LZMA-alone decoding, premultiplication, the BMP checks, and the embedded
// pictures of the setup window (sizes and the colours their looks depend on).
#include "ui/pictures_p.h"

#include "test_pictures.h"

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

// The same packing as in the window tests: blue in the lowest byte, alpha in the highest.
uint32_t bgra(unsigned b, unsigned g, unsigned r, unsigned a)
{
    return b | (g << 8) | (r << 16) | (a << 24);
}

// Passes the full array size taken from its type, so the whole block is decoded. The cut-short
// cases call loadPicture with an explicit length instead.
template <size_t N> BitmapRef load(const unsigned char (&block)[N])
{
    return loadPicture(block, N);
}

TEST(LoadPicture, PremultipliesAndKeepsRowsBottomUp)
{
    // Both blocks must decode to the same 3 x 2 picture with identical pixels, and each must own
    // its pixel memory.
    for (BitmapRef picture : {load(mixedPicture), load(mixedPictureUnknownSize)}) {
        ASSERT_EQ(picture.width(), 3);
        ASSERT_EQ(picture.height(), 2);
        EXPECT_TRUE(picture->ownsPixels());
        // Memory row 0 is the bottom row, as in the file.
        EXPECT_EQ(picture->pixelAt(0, 0), bgra(200, 100, 50, 255));
        EXPECT_EQ(picture->pixelAt(1, 0), bgra(100, 50, 25, 128)); // 200 * 128 / 255 = 100 (truncated)
        // Alpha 0 zeroes every colour channel, as premultiplication requires.
        EXPECT_EQ(picture->pixelAt(2, 0), 0u);
        EXPECT_EQ(picture->pixelAt(0, 1), 0u); // colour without alpha disappears
        EXPECT_EQ(picture->pixelAt(1, 1), bgra(1, 1, 1, 1));
        EXPECT_EQ(picture->pixelAt(2, 1), bgra(254, 127, 63, 254));
    }
}

TEST(LoadPicture, AlphaZeroEverywhereGivesZeroPixels)
{
    // A picture whose every alpha is 0 comes out as all-zero words, whatever colours it stored.
    BitmapRef picture = load(transparentPicture);
    ASSERT_EQ(picture.width(), 2);
    ASSERT_EQ(picture.height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(picture->pixelAt(x, y), 0u);
}

// An LZMA-alone header is 13 bytes: a properties byte, a 4-byte dictionary size and an 8-byte
// uncompressed size. A length of 13 therefore leaves a header with no data, and 5 cuts into the
// header itself.
TEST(LoadPicture, RejectsWhatIsNotA32BitUncompressedBmp)
{
    struct Case
    {
        const char *name;
        BitmapRef picture;
    } cases[] = {
        {"24 bits", load(rgb24Picture)},
        {"RLE compression", load(rlePicture)},
        {"pixels cut short", load(shortPicture)},
        {"not a BMP", load(notBmpPicture)},
        {"not LZMA", load(garbageBlock)},
        {"a file beyond the size limit", load(oversizedPicture)},
        {"header only", loadPicture(mixedPicture, 13)},
        {"shorter than a header", loadPicture(mixedPicture, 5)},
        {"nothing", loadPicture(nullptr, 0)},
    };
    for (const Case &c : cases) {
        // Every failure still yields a non-null BitmapRef, but with zero width and height and no
        // pixels. Callers get an empty picture, never a null one.
        EXPECT_TRUE(c.picture) << c.name;
        EXPECT_EQ(c.picture.width(), 0) << c.name;
        EXPECT_EQ(c.picture.height(), 0) << c.name;
        EXPECT_FALSE(c.picture.hasPixels()) << c.name;
    }
}

// The sizes match the setup window's layout. For example, track and fill are 433 wide, like the
// progress track from x 30 to 463, and the page buttons are 86 x 30.
TEST(EmbeddedPictures, HaveTheSizesOfTheLayout)
{
    using namespace EmbeddedPictures;
    struct Case
    {
        const char *name;
        const EmbeddedPicture &block;
        int width, height;
    } cases[] = {
        {"background", background, 493, 348},
        {"install slogan", installSlogan, 189, 15},
        {"uninstall slogan", uninstallSlogan, 188, 39},
        {"track", track, 433, 3},
        {"fill", fill, 433, 3},
        {"minimize", minimize, 12, 12},
        {"minimize hover", minimizeHover, 12, 12},
        {"close", EmbeddedPictures::close, 12, 12},
        {"close hover", closeHover, 12, 12},
        {"path frame", pathFrame, 279, 30},
        {"browse", browse, 58, 30},
        {"install", install, 86, 30},
        {"install hover", installHover, 86, 30},
        {"install pressed", installPressed, 86, 30},
        {"keep", keep, 86, 30},
        {"keep hover", keepHover, 86, 30},
        {"keep pressed", keepPressed, 86, 30},
        {"uninstall", uninstall, 86, 30},
    };
    for (const Case &c : cases) {
        // Each block begins with an LZMA-alone header. Its properties byte must be 0x5D, and its
        // dictionary size, read little-endian from bytes 1 to 4, must be 0x04000000.
        EXPECT_EQ(c.block.data[0], 0x5D) << c.name;
        EXPECT_EQ(c.block.data[1] | (c.block.data[2] << 8) | (c.block.data[3] << 16) |
                      (c.block.data[4] << 24),
                  0x04000000)
            << c.name;
        // This overload takes the EmbeddedPicture itself rather than a sized array.
        BitmapRef picture = loadPicture(c.block);
        EXPECT_EQ(picture.width(), c.width) << c.name;
        EXPECT_EQ(picture.height(), c.height) << c.name;
    }
}

TEST(EmbeddedPictures, CarryTheColoursOfTheirLooks)
{
    using namespace EmbeddedPictures;
    // charcoal packs to 0xFF282B30 and orange to 0xFFF29400, the same words the setup window test
    // reads from its canvas.
    const uint32_t charcoal = bgra(48, 43, 40, 255), orange = bgra(0, 148, 242, 255);
    BitmapRef back = loadPicture(background);
    // pixelFromTop counts y from the top, unlike pixelAt, so (250, 335) lies near the bottom edge
    // of the 493 x 348 background.
    EXPECT_EQ(back->pixelFromTop(250, 335), charcoal);
    // Corners: a curve of partly transparent pixels, the very corner clear.
    EXPECT_EQ(back->pixelFromTop(0, 0) >> 24, 0u);
    EXPECT_EQ(back->pixelFromTop(492, 347) >> 24, 0u);
    const unsigned edge = back->pixelFromTop(1, 1) >> 24;
    EXPECT_GT(edge, 0u);
    EXPECT_LT(edge, 255u);
    EXPECT_EQ(back->pixelFromTop(4, 4) >> 24, 255u);

    BitmapRef fillPicture = loadPicture(fill);
    BitmapRef trackPicture = loadPicture(track);
    for (int x : {0, 200, 432})
        EXPECT_EQ(fillPicture->pixelFromTop(x, 1), orange);
    // The track's middle row is the grey 0xFF63676D, which the progress test expects beyond the
    // fill.
    EXPECT_EQ(trackPicture->pixelFromTop(100, 1), bgra(109, 103, 99, 255));
    // The track's top and bottom rows are partly transparent (alpha 133), while its middle row is
    // opaque.
    EXPECT_EQ(trackPicture->pixelFromTop(0, 0) >> 24, 133u);
    EXPECT_EQ(trackPicture->pixelFromTop(432, 2) >> 24, 133u);
    EXPECT_EQ(trackPicture->pixelFromTop(0, 1) >> 24, 255u);

    BitmapRef bar = loadPicture(minimize), barHover = loadPicture(minimizeHover);
    // The bar of the normal picture lies in row 5 and the orange bar of the hover picture in row
    // 6. Rows 4 and 7 of the normal picture are fully clear across all 12 columns.
    for (int x = 0; x < 12; ++x) {
        EXPECT_EQ(bar->pixelFromTop(x, 5), bgra(125, 118, 114, 255));
        EXPECT_EQ(barHover->pixelFromTop(x, 6), orange);
        EXPECT_EQ(bar->pixelFromTop(x, 4), 0u);
        EXPECT_EQ(bar->pixelFromTop(x, 7), 0u);
    }
    EXPECT_EQ(loadPicture(closeHover)->pixelFromTop(5, 5), orange);
    EXPECT_EQ(loadPicture(EmbeddedPictures::close)->pixelFromTop(6, 6), bgra(125, 118, 114, 255));
    EXPECT_EQ(loadPicture(EmbeddedPictures::close)->pixelFromTop(6, 0), 0u);
    EXPECT_EQ(loadPicture(pathFrame)->pixelFromTop(100, 15), charcoal);
    EXPECT_EQ(loadPicture(pathFrame)->pixelFromTop(100, 0), bgra(89, 85, 83, 255));
    EXPECT_EQ(loadPicture(install)->pixelFromTop(4, 15), orange);
    EXPECT_EQ(loadPicture(installHover)->pixelFromTop(4, 15), bgra(52, 176, 255, 255));
    EXPECT_EQ(loadPicture(installPressed)->pixelFromTop(4, 15), bgra(0, 130, 237, 255));
    EXPECT_EQ(loadPicture(keepPressed)->pixelFromTop(4, 15), bgra(0, 130, 237, 255));
    // The uninstall button is words alone: its corners are clear.
    EXPECT_EQ(loadPicture(uninstall)->pixelFromTop(85, 0), 0u);
}

} // namespace
