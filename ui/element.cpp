// Element: picture, rectangle and flags shared by every element kind.
#include "ui/element.h"

#include "ui/layered_window.h"

namespace Zindle {

// Flags in declaration order: hit-testable, visible, no hover or pressed look, and hit code
// HTCAPTION, so a press on a plain element drags the window.
Element::Element() : flags{1, 1, 0, 0, HTCAPTION}, image_(new Bitmap(nullptr, false, 0, 0)) {}

Element::~Element() = default;

void Element::draw(Painter &painter, ElementState)
{
    painter.drawBitmap(image_, rect_);
}

bool Element::takesMessages() const
{
    return false;
}

bool Element::messageHook(UINT, WPARAM, LPARAM, LRESULT &)
{
    return false;
}

void Element::stateChanged()
{
    renderOwner();
}

void Element::setVisible(bool visible)
{
    // Returning on no change keeps repeated calls from running stateChanged and the render it
    // leads to.
    if (bool(flags.visible) == visible)
        return;
    flags.visible = visible ? 1 : 0;
    stateChanged();
}

void Element::setRect(const RECT &rect)
{
    rect_ = rect;
    renderOwner();
}

void Element::resize(int width, int height)
{
    setRect(RECT{rect_.left, rect_.top, rect_.left + width, rect_.top + height});
}

void Element::setImage(const BitmapRef &image)
{
    image_ = image;
    renderOwner();
}

void Element::fitToImage()
{
    resize(image_.width(), image_.height());
    renderOwner();
}

bool Element::contains(int x, int y) const
{
    // Half-open test: the right and bottom edges lie outside, so an element spanning left 0 to
    // right 10 contains x 0 to 9.
    return rect_.left <= x && x < rect_.right && rect_.top <= y && y < rect_.bottom;
}

void Element::renderOwner()
{
    // Elements not yet handed to a LayeredWindow, or handed back by setElements, have no owner and
    // render nothing.
    if (owner_)
        owner_->render();
}

} // namespace Zindle
