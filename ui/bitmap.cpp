// Bitmap buffers with interlocked reference counts, and the integer source-over blend.
#include "ui/bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Zindle {

// Non-positive sizes return early and leave the default empty state. With copy set or no data, a
// buffer is allocated; calloc zero-fills it, so allocate() yields an all-zero buffer.
Bitmap::Bitmap(const void *data, bool copy, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    // The product is computed in size_t, not int. For example, 300 x 200 gives 240000 bytes.
    const size_t bytes = size_t(width) * size_t(height) * 4;
    if (copy || !data) {
        pixels_ = static_cast<uint8_t *>(std::calloc(bytes, 1));
        if (!pixels_)
            return;
        if (data)
            std::memcpy(pixels_, data, bytes);
        ownsPixels_ = 1;
    } else {
        // A wrapped buffer is not owned, so ownsPixels_ stays 0 and the destructor leaves it
        // alone.
        pixels_ = static_cast<uint8_t *>(const_cast<void *>(data));
    }
    width_ = width;
    height_ = height;
}

Bitmap::~Bitmap()
{
    if (ownsPixels_)
        std::free(pixels_);
}

uint32_t Bitmap::pixelAt(int x, int memoryRow) const
{
    uint32_t word;
    // memcpy reads the four bytes at (memoryRow * width + x) * 4 as one word without an
    // aligned-pointer cast.
    std::memcpy(&word, pixels_ + (size_t(memoryRow) * width_ + x) * 4, 4);
    return word;
}

uint32_t Bitmap::pixelFromTop(int x, int y) const
{
    if (!pixels_ || x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    // Rows are stored bottom-up. With height 10, y = 0 reads memory row 9.
    return pixelAt(x, height_ - 1 - y);
}

long Bitmap::addRef()
{
    return InterlockedIncrement(&referenceCount_);
}

long Bitmap::release()
{
    // The call that brings the count to 0 deletes the bitmap. The destructor is private, so
    // release() is the only way to free it.
    const long count = InterlockedDecrement(&referenceCount_);
    if (count == 0)
        delete this;
    return count;
}

BitmapRef::BitmapRef(Bitmap *bitmap) : bitmap_(bitmap)
{
    if (bitmap_)
        bitmap_->addRef();
}

// Delegates to the pointer constructor, which adds one reference.
BitmapRef::BitmapRef(const BitmapRef &other) : BitmapRef(other.bitmap_) {}

BitmapRef::BitmapRef(BitmapRef &&other) noexcept : bitmap_(other.bitmap_)
{
    other.bitmap_ = nullptr;
}

BitmapRef &BitmapRef::operator=(const BitmapRef &other)
{
    // Goes through operator=(Bitmap *), whose equality check also covers self-assignment.
    return *this = other.bitmap_;
}

BitmapRef &BitmapRef::operator=(BitmapRef &&other) noexcept
{
    // Without this check a self-move would null bitmap_ and drop the reference.
    if (this != &other) {
        Bitmap *old = bitmap_;
        bitmap_ = other.bitmap_;
        other.bitmap_ = nullptr;
        if (old)
            old->release();
    }
    return *this;
}

BitmapRef &BitmapRef::operator=(Bitmap *bitmap)
{
    if (bitmap == bitmap_)
        return *this;
    // The new reference is taken before the old one is released.
    if (bitmap)
        bitmap->addRef();
    Bitmap *old = bitmap_;
    bitmap_ = bitmap;
    if (old)
        old->release();
    return *this;
}

BitmapRef::~BitmapRef()
{
    if (bitmap_)
        bitmap_->release();
}

BitmapRef BitmapRef::allocate(int width, int height)
{
    // A new Bitmap starts at count 0, and this reference raises it to 1. Even an empty bitmap is a
    // heap object released this way.
    return BitmapRef(new Bitmap(nullptr, true, width, height));
}

void Painter::drawBitmap(const BitmapRef &bitmap, const RECT &rect)
{
    if (!bitmap.hasPixels() || !canvas_.hasPixels())
        return;
    const Bitmap &source = *bitmap.get();
    Bitmap &target = *canvas_.get();
    const LONG left = std::max<LONG>(rect.left, 0);
    const LONG top = std::max<LONG>(rect.top, 0);
    const LONG right = std::min<LONG>(rect.right, target.width());
    const LONG bottom = std::min<LONG>(rect.bottom, target.height());
    if (right <= left || bottom <= top)
        return;

    const int columns = std::min<int>(source.width(), right - left);
    const int rows = std::min<int>(source.height(), bottom - top);
    // Example: a canvas of height 100 with bottom = 60 gives memory row 40, the rectangle's lowest
    // row. Source memory row 0, its bottom row, lands there, which anchors the image at the
    // bottom-left.
    const int firstTargetRow = target.height() - bottom; // memory row of the destination's bottom row
    for (int row = 0; row < rows; ++row) {
        const uint8_t *s = source.pixels() + size_t(row) * source.width() * 4;
        uint8_t *d = target.pixels() + (size_t(firstTargetRow + row) * target.width() + left) * 4;
        for (int column = 0; column < columns; ++column, s += 4, d += 4) {
            // Example of the premultiplied source-over: source alpha 128 gives keep = 127; with s
            // = 128 and d = 200, the result is 200 * 127 / 255 = 99, plus 128 = 227.
            const unsigned keep = 255u - s[3];
            for (int channel = 0; channel < 4; ++channel)
                d[channel] = uint8_t(d[channel] * keep / 255u + s[channel]);
        }
    }
}

} // namespace Zindle
