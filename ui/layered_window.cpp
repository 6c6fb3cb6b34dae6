// LayeredWindow: element list, canvas, composition, pointer tracking and hit-testing.
#include "ui/layered_window.h"

#include <windowsx.h>

namespace Zindle {

namespace {
const WindowFlags LayeredFlags = WindowFlag::Frameless | WindowFlag::InTaskbar | WindowFlag::Layered; // 0x25
}

LayeredWindow::LayeredWindow(LayeredWindowListener *listener) : listener_(listener)
{
    // Flags are re-applied only when the stored ones differ.
    if (nativeWindow().flags() != LayeredFlags)
        nativeWindow().applyFlags(LayeredFlags);
    // Canvas sections made in makeCanvas are selected into this DC and pushed from it by render.
    memoryDc_.reset(CreateCompatibleDC(screenDc_.get()));
    // Called last so that the listener can build elements and call setElements on a fully made
    // window.
    if (listener_)
        listener_->created(this);
}

LayeredWindow::~LayeredWindow()
{
    // The canvas wraps the section's pixels without owning them, so it is dropped before the
    // section is released.
    canvas_ = nullptr; // its pixels belong to the canvas section
    pressed_ = nullptr;
    // Elements go first (an edit field destroys its control), then the native window.
    ElementList doomed = std::move(elements_);
    for (auto &element : doomed)
        element->setOwner(nullptr);
    // Elements were unowned first, so nothing they do while being destroyed renders this
    // half-destroyed window.
    doomed.clear();
}

ElementList LayeredWindow::setElements(ElementList elements)
{
    // Old elements lose their owner before the swap so they can no longer render this window;
    // pressed_ could point into the old list and is cleared.
    for (auto &element : elements_)
        element->setOwner(nullptr);
    pressed_ = nullptr;
    ElementList previous = std::move(elements_);
    elements_ = std::move(elements);
    for (auto &element : elements_)
        element->setOwner(this);
    render();
    // The caller decides when the old elements die; they no longer reach this window.
    return previous;
}

Element *LayeredWindow::hitTest(int x, int y) const
{
    // Later elements are drawn on top, so searching from the back finds the topmost one: a
    // full-window background at index 0 loses to any button added after it.
    for (auto it = elements_.rbegin(); it != elements_.rend(); ++it) {
        const Element &e = **it;
        if (e.flags.hitTestable && e.flags.visible && e.contains(x, y))
            return it->get();
    }
    return nullptr;
}

ElementState LayeredWindow::stateOf(const Element &element) const
{
    if (!element.flags.hitTestable)
        return ElementState::Normal;
    // Pressed outranks hover and holds even while the pointer is off the element, since pressed_
    // stays set until the button-up.
    if (&element == pressed_ && element.flags.showsPressed)
        return ElementState::Pressed;
    // x below 0 marks a pointer outside the window after a leave message.
    if (pointer_.x >= 0 && element.flags.showsHover && element.contains(pointer_.x, pointer_.y))
        return ElementState::Hover;
    return ElementState::Normal;
}

void LayeredWindow::render()
{
    // Before the first size message there is no canvas, so every render is a no-op.
    if (!canvas_.hasPixels())
        return;
    Painter painter(canvas_);
    for (auto &element : elements_) {
        if (element->flags.visible)
            element->draw(painter, stateOf(*element));
    }
    const SIZE s = size();
    POINT source = {0, 0};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    SIZE canvasSize = s;
    // Pushes the memory DC's selected section with per-pixel alpha and constant alpha 255, which
    // needs premultiplied pixels; the window's position is left as it is.
    UpdateLayeredWindow(handle(), screenDc_.get(), nullptr, &canvasSize, memoryDc_.get(), &source, 0, &blend,
                        ULW_ALPHA);
}

void LayeredWindow::makeCanvas()
{
    const SIZE s = size();
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = s.cx;
    // A positive height makes the section bottom-up, the same row order as the embedded pictures.
    info.bmiHeader.biHeight = s.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    // A zero or negative size makes no section, and the emptied canvas turns render off until the
    // next size change.
    UniqueBitmap section((s.cx > 0 && s.cy > 0)
                             ? CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0)
                             : nullptr);
    if (!section || !bits) {
        canvas_ = nullptr;
        return;
    }
    // The first selection remembers the memory DC's own bitmap; later ones only swap sections
    // (the old section is deselected before it is deleted below).
    if (!firstSelection_)
        firstSelection_.emplace(memoryDc_.get(), section.get());
    else
        SelectObject(memoryDc_.get(), section.get());
    canvas_ = new Bitmap(bits, false, s.cx, s.cy);
    canvasSection_ = std::move(section);
    // Draws the first frame at the new size.
    render();
}

void LayeredWindow::trackLeave(bool nonClient)
{
    TRACKMOUSEEVENT track = {};
    track.cbSize = sizeof track;
    // Leave tracking ends once a leave arrives, so it is asked for again on every move.
    track.dwFlags = TME_LEAVE | (nonClient ? TME_NONCLIENT : 0);
    track.hwndTrack = handle();
    TrackMouseEvent(&track);
}

bool LayeredWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result)
{
    // Colour queries from child controls are offered to the elements; the first that answers
    // supplies result, and unanswered ones fall to default handling.
    if (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORSTATIC) {
        for (auto &element : elements_) {
            if (element->messageHook(message, wParam, lParam, result))
                return true;
        }
        return false;
    }
    return Window::handleMessage(message, wParam, lParam, result);
}

bool LayeredWindow::onMouse(UINT message, WPARAM, LPARAM lParam, LRESULT &)
{
    switch (message) {
    case WM_MOUSEMOVE:
        pointer_ = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        trackLeave(false);
        break;
    case WM_NCMOUSEMOVE: {
        // Points answering HTCAPTION produce non-client moves with screen coordinates; converting
        // them keeps hover working over such elements.
        POINT p = pointFromLParam(lParam);
        ScreenToClient(handle(), &p);
        pointer_ = p;
        trackLeave(true);
        break;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        pointer_ = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // A press over no element stores nullptr, which the button-up then reports as a click on
        // nothing.
        pressed_ = hitTest(pointer_.x, pointer_.y);
        // Keep the button-up coming here even when it happens outside the window.
        SetCapture(handle());
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
        Element *pressed = pressed_;
        pressed_ = nullptr;
        // Capture is released only when this window still holds it.
        if (GetCapture() == handle())
            ReleaseCapture();
        pointer_ = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // The listener may change pages or hide the window: look at the pressed element first.
        if (listener_)
            listener_->clicked(this, pressed);
        break;
    }
    case WM_MOUSELEAVE:
    case WM_NCMOUSELEAVE:
        pointer_ = {-1, -1};
        break;
    // Other mouse messages go unhandled and cause no render.
    default: // WM_MOUSEWHEEL
        return false;
    }
    // Each handled mouse message redraws so hover and pressed looks follow the pointer.
    render();
    return true;
}

bool LayeredWindow::onPosition(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result)
{
    // The canvas is rebuilt only on a real size change: WM_SIZE, or WM_WINDOWPOSCHANGED without
    // SWP_NOSIZE.
    Window::onPosition(message, wParam, lParam, result);
    if (message == WM_SIZE ||
        (message == WM_WINDOWPOSCHANGED && !(reinterpret_cast<WINDOWPOS *>(lParam)->flags & SWP_NOSIZE)))
        makeCanvas();
    bool handled = false;
    // Then each element is offered the position message; the first that handles it supplies
    // result.
    for (auto &element : elements_) {
        if (element->messageHook(message, wParam, lParam, result)) {
            handled = true;
            break;
        }
    }
    return handled;
}

bool LayeredWindow::onClose(UINT, WPARAM, LPARAM, LRESULT &result)
{
    result = 0;
    // With no listener, or one that declines, the message is unhandled and the default close goes
    // ahead.
    return listener_ && listener_->closeRequested(this);
}

bool LayeredWindow::onHitTest(UINT, WPARAM, LPARAM lParam, LRESULT &result)
{
    POINT p = pointFromLParam(lParam);
    ScreenToClient(handle(), &p);
    const Element *element = hitTest(p.x, p.y);
    // Every point of the setup window lies on its background; a point on no element (a window
    // without a full background) lets the pointer through.
    result = element ? element->flags.hitCode : HTTRANSPARENT;
    return true;
}

bool LayeredWindow::onTimer(UINT, WPARAM wParam, LPARAM, LRESULT &)
{
    if (listener_)
        listener_->timer(this, wParam);
    // Always handled, whatever the listener returns.
    return true;
}

bool LayeredWindow::onUserMessage(UINT code, WPARAM wParam, LPARAM lParam, LRESULT &)
{
    // Handled only when the listener says so.
    return listener_ && listener_->userMessage(this, code, wParam, lParam);
}

} // namespace Zindle
