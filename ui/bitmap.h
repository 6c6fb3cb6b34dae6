// Reference-counted 32-bit pixel buffers (blue, green, red, alpha; colour premultiplied by
// alpha; rows stored bottom-up) and the painter that blends them into a canvas.
#pragma once

#include <windows.h>

#include <cstdint>

namespace Zindle {

class Bitmap
{
public:
    // A bitmap of width x height. With copy set or without data it allocates and owns its
    // buffer (copying data into it when given); otherwise it wraps data, which it never frees.
    // Non-positive sizes or a failed allocation give an empty bitmap (0 x 0, no pixels).
    Bitmap(const void *data, bool copy, int width, int height);
    Bitmap(const Bitmap &) = delete;
    Bitmap &operator=(const Bitmap &) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    bool ownsPixels() const { return ownsPixels_ != 0; }
    bool isEmpty() const { return pixels_ == nullptr; }
    uint8_t *pixels() const { return pixels_; }
    // The pixel word at column x of memory row y (row 0 is the bottom row); no bounds check.
    uint32_t pixelAt(int x, int memoryRow) const;
    // The pixel word at column x, row y counted from the top; 0 outside the bitmap.
    uint32_t pixelFromTop(int x, int y) const;

    long addRef();
    // Drops one reference; the last one frees an owned buffer and deletes the bitmap.
    long release();
    long referenceCount() const { return referenceCount_; }

private:
    ~Bitmap();

    volatile LONG referenceCount_ = 0;
    int width_ = 0;
    int height_ = 0;
    uint8_t ownsPixels_ = 0;
    uint8_t *pixels_ = nullptr;
};

// A counted reference to a Bitmap or to nothing.
class BitmapRef
{
public:
    BitmapRef() = default;
    BitmapRef(Bitmap *bitmap); // NOLINT: a new bitmap is handed over by plain assignment
    BitmapRef(const BitmapRef &other);
    BitmapRef(BitmapRef &&other) noexcept;
    BitmapRef &operator=(const BitmapRef &other);
    BitmapRef &operator=(BitmapRef &&other) noexcept;
    BitmapRef &operator=(Bitmap *bitmap);
    ~BitmapRef();

    // A new owned, zero-filled bitmap; an empty one when the size is not positive.
    static BitmapRef allocate(int width, int height);

    Bitmap *get() const { return bitmap_; }
    Bitmap *operator->() const { return bitmap_; }
    explicit operator bool() const { return bitmap_ != nullptr; }
    // 0 when the reference is empty.
    int width() const { return bitmap_ ? bitmap_->width() : 0; }
    int height() const { return bitmap_ ? bitmap_->height() : 0; }
    bool hasPixels() const { return bitmap_ && !bitmap_->isEmpty(); }

private:
    Bitmap *bitmap_ = nullptr;
};

// Blends bitmaps into one canvas for the length of one frame.
class Painter
{
public:
    explicit Painter(const BitmapRef &canvas) : canvas_(canvas) {}

    // Premultiplied source-over of the whole bitmap into rect (top-down canvas coordinates),
    // anchored at the clipped rectangle's bottom-left corner: a larger image loses its top rows
    // and right columns, a smaller one leaves the rest of the rectangle untouched. Draws
    // nothing when the bitmap, the canvas or the clipped rectangle is empty.
    void drawBitmap(const BitmapRef &bitmap, const RECT &rect);

    const BitmapRef &canvas() const { return canvas_; }

private:
    BitmapRef canvas_;
};

} // namespace Zindle
