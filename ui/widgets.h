// The drawn element kinds: pictures, three-state buttons and single-line text labels rendered
// with GDI into premultiplied bitmaps with hard edges.
#pragma once

#include "ui/element.h"

#include <QString>

namespace Zindle {

// A picture that drags the window.
class ImageElement : public Element
{
public:
    // Placed at (x, y) with the picture's size.
    ImageElement(const BitmapRef &picture, int x, int y, bool visible);
};

// A clickable picture with hover and pressed looks.
class Button : public Element
{
public:
    // Without a pressed picture the hover picture is used while pressed. With width > 0 the
    // rectangle is width x height, otherwise the normal picture's size.
    Button(const BitmapRef &normal, const BitmapRef &hover, const BitmapRef &pressed, int x, int y, int width,
           int height, bool visible);

    void draw(Painter &painter, ElementState state) override;
    const BitmapRef &hoverImage() const { return hover_; }
    const BitmapRef &pressedImage() const { return pressed_; }

private:
    BitmapRef hover_;
    BitmapRef pressed_;
};

// One line of text in the stock GUI font; every pixel the text touches takes the colour.
class TextLabel : public Element
{
public:
    TextLabel(bool visible, int x, int y);

    // Renders the text into the label's picture; with auto-size the rectangle takes the text's
    // size. An empty text (or a failed DIB section) gives an empty picture.
    void setText(const QString &text);
    const QString &text() const { return text_; }
    // A premultiplied BGRA word; applies from the next setText.
    void setColour(uint32_t colour) { colour_ = colour; }
    uint32_t colour() const { return colour_; }
    bool autoSize() const { return labelFlags_ & 1; }
    void setAutoSize(bool on) { labelFlags_ = on ? (labelFlags_ | 1) : (labelFlags_ & ~1u); }

private:
    unsigned labelFlags_ = 1;
    QString text_;
    uint32_t colour_ = 0xFFFFFFFF;
};

// Renders text with the stock DEFAULT_GUI_FONT, white on black, then gives every non-zero pixel
// the colour word and every other pixel 0. An empty bitmap for empty text or a GDI failure.
BitmapRef renderLabelText(const QString &text, uint32_t colour);

} // namespace Zindle
