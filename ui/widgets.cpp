// Picture, button and text label elements.
#include "ui/widgets.h"

#include "platform/handles.h"
#include "ui/layered_window.h"

namespace Zindle {

ImageElement::ImageElement(const BitmapRef &picture, int x, int y, bool visible)
{
    setRect(RECT{x, y, x + picture.width(), y + picture.height()});
    flags.hitTestable = 1;
    flags.showsHover = 0;
    flags.showsPressed = 0;
    // HTCAPTION as the hit code makes a press on the picture drag the window like a title bar, and
    // the picture shows no hover or pressed look.
    flags.hitCode = HTCAPTION;
    setImage(picture);
    setVisible(visible);
}

Button::Button(const BitmapRef &normal, const BitmapRef &hover, const BitmapRef &pressed, int x, int y,
               int width, int height, bool visible)
    : hover_(hover), pressed_(pressed ? pressed : hover)
{
    setImage(normal);
    if (width > 0)
        setRect(RECT{x, y, x + width, y + height});
    else
        setRect(RECT{x, y, x + normal.width(), y + normal.height()});
    flags.hitTestable = 1;
    flags.showsHover = 1;
    flags.showsPressed = 1;
    // Unlike ImageElement, a button answers HTCLIENT, so a press on it stays a click and does not
    // drag the window.
    flags.hitCode = HTCLIENT;
    setVisible(visible);
}

void Button::draw(Painter &painter, ElementState state)
{
    // Pressed wins over hover; any other state draws the normal picture that was stored with
    // setImage.
    const BitmapRef &picture = state == ElementState::Pressed ? pressed_
                               : state == ElementState::Hover ? hover_
                                                              : image();
    painter.drawBitmap(picture, rect());
}

TextLabel::TextLabel(bool visible, int x, int y)
{
    flags.hitTestable = 0;
    renderOwner();
    setText(QString());
    // Keeps whatever size the rectangle has after the empty setText and moves its corner to (x,
    // y).
    setRect(RECT{x, y, x + (rect().right - rect().left), y + (rect().bottom - rect().top)});
    setVisible(visible);
}

void TextLabel::setText(const QString &text)
{
    text_ = text;
    BitmapRef picture = renderLabelText(text_, colour_);
    // A failed or empty render still leaves a zero-sized picture, so the label never holds a null
    // one.
    setImage(picture ? picture : BitmapRef(new Bitmap(nullptr, false, 0, 0)));
    if (autoSize())
        fitToImage();
    else
        renderOwner();
}

BitmapRef renderLabelText(const QString &text, uint32_t colour)
{
    UniqueMemoryDc dc(CreateCompatibleDC(nullptr));
    if (!dc)
        return BitmapRef();
    SelectedObject font(dc.get(), GetStockObject(DEFAULT_GUI_FONT));
    // The text is drawn white on an opaque black background, so every pixel it touches ends up
    // non-zero and background pixels stay 0.
    SetTextColor(dc.get(), 0xFFFFFF);
    SetBkColor(dc.get(), 0);
    SetBkMode(dc.get(), OPAQUE);

    const auto *chars = reinterpret_cast<const wchar_t *>(text.utf16());
    const int length = text.size();
    SIZE extent = {0, 0};
    // Empty text measures 0 wide and returns an empty reference here, before any DIB is made.
    if (!GetTextExtentExPointW(dc.get(), chars, length, 0, nullptr, nullptr, &extent) || extent.cx <= 0 ||
        extent.cy <= 0)
        return BitmapRef();

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = extent.cx;
    info.bmiHeader.biHeight = extent.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    UniqueBitmap section(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!section || !bits)
        return BitmapRef();
    BitmapRef picture;
    {
        SelectedObject selected(dc.get(), section.get());
        ExtTextOutW(dc.get(), 0, 0, 0, nullptr, chars, length, nullptr);
        // GDI may batch the drawing, so it is flushed to put the text into bits before the loop
        // reads them.
        GdiFlush();
        auto *pixels = static_cast<uint32_t *>(bits);
        const size_t count = size_t(extent.cx) * size_t(extent.cy);
        // Antialiased edge pixels also get the full colour, which gives the hard edges; a grey
        // 0x00808080 pixel becomes the colour word.
        for (size_t i = 0; i < count; ++i)
            pixels[i] = pixels[i] != 0 ? colour : 0;
        picture = new Bitmap(bits, true, extent.cx, extent.cy);
    }
    return picture;
}

} // namespace Zindle
