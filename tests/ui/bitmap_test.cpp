// Bitmap ownership and reference counts, and the premultiplied source-over blend of Painter:
// the per-byte arithmetic, the clipping at every canvas edge and the bottom-left anchoring.
#include "ui/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Zindle;

namespace {

// Packs blue into the lowest byte and alpha into the highest, so bgra(1, 2, 3, 255) is 0xFF030201.
uint32_t bgra(unsigned b, unsigned g, unsigned r, unsigned a)
{
    return b | (g << 8) | (r << 16) | (a << 24);
}

void setFromTop(const BitmapRef &bitmap, int x, int y, uint32_t value)
{
    // Rows are stored bottom-up, so a row counted from the top is flipped first: in a bitmap 3
    // high, y = 0 is memory row 2. Each pixel takes 4 bytes.
    std::memcpy(bitmap->pixels() + (size_t(bitmap->height() - 1 - y) * bitmap->width() + x) * 4, &value, 4);
}

BitmapRef filled(int width, int height, uint32_t value)
{
    BitmapRef bitmap = BitmapRef::allocate(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            setFromTop(bitmap, x, y, value);
    return bitmap;
}

TEST(Bitmap, CopiesOrWrapsThePixelsItIsGiven)
{
    std::vector<uint32_t> memory = {1, 2, 3, 4, 5, 6};
    // The second argument chooses between wrapping the caller's memory (false) and copying it
    // (true).
    BitmapRef wrapped(new Bitmap(memory.data(), false, 3, 2));
    EXPECT_FALSE(wrapped->ownsPixels());
    EXPECT_EQ(wrapped->pixels(), reinterpret_cast<uint8_t *>(memory.data()));
    memory[0] = 42; // the wrapper sees changes of the memory it wraps
    EXPECT_EQ(wrapped->pixelAt(0, 0), 42u);

    BitmapRef copied(new Bitmap(memory.data(), true, 3, 2));
    EXPECT_TRUE(copied->ownsPixels());
    EXPECT_NE(copied->pixels(), reinterpret_cast<uint8_t *>(memory.data()));
    memory[5] = 99;
    // The copy was made after memory[0] became 42, so it holds 42 there. It keeps 6 at index 5,
    // untouched by the later 99, since pixelAt(2, 1) is index 1 * 3 + 2 = 5.
    EXPECT_EQ(copied->pixelAt(2, 1), 6u);
    // Row 0 in memory is the bottom row of the picture.
    EXPECT_EQ(copied->pixelFromTop(0, 1), 42u);
    // In a bitmap two rows high, top row 0 is memory row 1, which starts at index 3 and holds 4.
    EXPECT_EQ(copied->pixelFromTop(0, 0), 4u);

    // Even when asked not to own, a null source gives a bitmap with pixels of its own, which start
    // at zero.
    BitmapRef blank(new Bitmap(nullptr, false, 2, 2));
    ASSERT_TRUE(blank->ownsPixels());
    EXPECT_EQ(blank->pixelAt(1, 1), 0u);
}

TEST(Bitmap, NonPositiveSizesGiveAnEmptyBitmap)
{
    // A zero or negative width or height makes both dimensions zero, not only the bad one.
    for (auto size : {std::make_pair(0, 5), std::make_pair(5, 0), std::make_pair(-3, 4)}) {
        BitmapRef bitmap(new Bitmap(nullptr, true, size.first, size.second));
        EXPECT_TRUE(bitmap->isEmpty());
        EXPECT_EQ(bitmap->width(), 0);
        EXPECT_EQ(bitmap->height(), 0);
    }
}

TEST(BitmapRef, CountsReferencesAndIgnoresSelfAssignment)
{
    Bitmap *bitmap = new Bitmap(nullptr, true, 1, 1);
    BitmapRef first(bitmap);
    EXPECT_EQ(bitmap->referenceCount(), 1);
    {
        BitmapRef second = first;
        EXPECT_EQ(bitmap->referenceCount(), 2);
        // Assigning the raw pointer the ref already holds must neither add a reference nor release
        // one.
        second = bitmap; // the same bitmap: nothing changes
        EXPECT_EQ(bitmap->referenceCount(), 2);
        // Moving hands the reference over, so the count stays 2 and the moved-from ref is empty.
        BitmapRef third(std::move(second));
        EXPECT_EQ(bitmap->referenceCount(), 2);
        EXPECT_FALSE(second);
    }
    EXPECT_EQ(bitmap->referenceCount(), 1);
    BitmapRef other = BitmapRef::allocate(1, 1);
    Bitmap *otherBitmap = other.get();
    // first held the only reference left to bitmap, so bitmap is freed here and must not be read
    // afterwards.
    first = other; // releases the first bitmap (freed), adds one to the other
    EXPECT_EQ(otherBitmap->referenceCount(), 2);
    first = nullptr;
    EXPECT_EQ(otherBitmap->referenceCount(), 1);
}

struct BlendCase
{
    const char *name;
    uint32_t destination;
    uint32_t source;
    uint32_t expected;
};

TEST(Painter, BlendsEachBytePremultipliedSourceOver)
{
    // Premultiplied source-over: each byte, alpha included, becomes source + destination * (255 -
    // source alpha) / 255, truncated. For the partly transparent canvas, 255 - 51 = 204 and 100 *
    // 204 / 255 = 80. That gives colour bytes 80 + 10, 80 + 20 and 80 + 30, and alpha 80 + 51 =
    // 131.
    const BlendCase cases[] = {
        {"alpha 0 leaves the canvas", bgra(200, 100, 50, 255), bgra(0, 0, 0, 0), bgra(200, 100, 50, 255)},
        {"alpha 255 replaces", bgra(200, 100, 50, 255), bgra(1, 2, 3, 255), bgra(1, 2, 3, 255)},
        // 200 * 127 / 255 = 99 (truncated) + 64, 100 * 127 / 255 = 49 + 32, 50 * 127 / 255 = 24 + 16.
        {"half", bgra(200, 100, 50, 255), bgra(64, 32, 16, 128), bgra(163, 81, 40, 255)},
        {"onto transparent", bgra(0, 0, 0, 0), bgra(64, 32, 16, 128), bgra(64, 32, 16, 128)},
        // Colour: 255 * 254 / 255 = 254, + 0; alpha: 254 + 1.
        {"alpha 1", bgra(255, 255, 255, 255), bgra(0, 0, 0, 1), bgra(254, 254, 254, 255)},
        {"partly transparent canvas", bgra(100, 100, 100, 100), bgra(10, 20, 30, 51),
         bgra(90, 100, 110, 131)},
    };
    for (const BlendCase &c : cases) {
        BitmapRef canvas = filled(1, 1, c.destination);
        BitmapRef source = filled(1, 1, c.source);
        // The rectangle is as large as both bitmaps, so the one pixel is blended exactly once.
        Painter(canvas).drawBitmap(source, RECT{0, 0, 1, 1});
        EXPECT_EQ(canvas->pixelAt(0, 0), c.expected) << c.name;
    }
}

struct Placement
{
    int x, y;   // canvas pixel, from the top
    int sx, sy; // source pixel, from the top
};

struct ClipCase
{
    const char *name;
    RECT rect;
    std::vector<Placement> drawn;
};

// Canvas 4 x 3; source 2 x 2 with top row A B and bottom row C D, all opaque.
TEST(Painter, ClipsAtEveryEdgeAndAnchorsAtTheBottomLeft)
{
    const uint32_t background = bgra(1, 1, 1, 255);
    // The expected placements show that the rectangle is first cut to the canvas. The image is
    // then placed, unscaled, at the bottom-left of what remains, with its top and right cropped.
    // For the left edge, {-1, 1, 1, 3} becomes {0, 1, 1, 3}, one column wide, so source column 0
    // (A over C) lands at x = 0. For the top edge, only the bottom source row C D shows, in row 0.
    const ClipCase cases[] = {
        {"inside", {1, 1, 3, 3}, {{1, 1, 0, 0}, {2, 1, 1, 0}, {1, 2, 0, 1}, {2, 2, 1, 1}}},
        {"left edge", {-1, 1, 1, 3}, {{0, 1, 0, 0}, {0, 2, 0, 1}}},
        {"right edge", {3, 0, 5, 2}, {{3, 0, 0, 0}, {3, 1, 0, 1}}},
        {"top edge", {0, -1, 2, 1}, {{0, 0, 0, 1}, {1, 0, 1, 1}}},
        {"bottom edge", {2, 2, 4, 4}, {{2, 2, 0, 1}, {3, 2, 1, 1}}},
        {"rectangle larger than the image",
         {0, 0, 4, 3},
         {{0, 1, 0, 0}, {1, 1, 1, 0}, {0, 2, 0, 1}, {1, 2, 1, 1}}},
        {"rectangle smaller than the image", {0, 0, 1, 1}, {{0, 0, 0, 1}}},
        {"one pixel wide", {2, 0, 3, 3}, {{2, 1, 0, 0}, {2, 2, 0, 1}}},
        {"all corners clipped", {-5, -5, 10, 10}, {{0, 1, 0, 0}, {1, 1, 1, 0}, {0, 2, 0, 1}, {1, 2, 1, 1}}},
        {"right of the canvas", {4, 0, 6, 2}, {}},
        {"below the canvas", {0, 3, 2, 5}, {}},
        {"left of the canvas", {-2, 0, 0, 2}, {}},
        {"above the canvas", {0, -2, 2, 0}, {}},
        {"empty rectangle", {1, 1, 1, 3}, {}},
        {"inverted rectangle", {3, 2, 1, 0}, {}},
    };
    // The four source pixels differ only in the blue byte, so every expected pixel points to
    // exactly one source pixel.
    const uint32_t a = bgra(10, 0, 0, 255), b = bgra(20, 0, 0, 255), c = bgra(30, 0, 0, 255),
                   d = bgra(40, 0, 0, 255);
    BitmapRef source = BitmapRef::allocate(2, 2);
    setFromTop(source, 0, 0, a);
    setFromTop(source, 1, 0, b);
    setFromTop(source, 0, 1, c);
    setFromTop(source, 1, 1, d);

    for (const ClipCase &test : cases) {
        BitmapRef canvas = filled(4, 3, background);
        Painter(canvas).drawBitmap(source, test.rect);
        // Canvas pixels not listed in a case must keep the background, which also catches drawing
        // outside the rectangle.
        std::vector<uint32_t> expected(12, background);
        for (const Placement &p : test.drawn)
            expected[p.y * 4 + p.x] = source->pixelFromTop(p.sx, p.sy);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(canvas->pixelFromTop(x, y), expected[y * 4 + x])
                    << test.name << " at " << x << "," << y;
    }
}

TEST(Painter, DrawsNothingWithAnEmptyBitmapOrCanvas)
{
    BitmapRef canvas = filled(2, 2, bgra(5, 5, 5, 255));
    // A zero-size source, a null source and, below, a null canvas must each leave everything
    // untouched.
    Painter(canvas).drawBitmap(BitmapRef(new Bitmap(nullptr, false, 0, 0)), RECT{0, 0, 2, 2});
    Painter(canvas).drawBitmap(BitmapRef(), RECT{0, 0, 2, 2});
    EXPECT_EQ(canvas->pixelFromTop(1, 1), bgra(5, 5, 5, 255));
    Painter(BitmapRef()).drawBitmap(canvas, RECT{0, 0, 2, 2}); // must not crash
}

} // namespace
