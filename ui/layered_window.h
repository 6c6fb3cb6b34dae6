// LayeredWindow: a frameless layered window that composes its elements in software into a
// premultiplied canvas, pushes it with UpdateLayeredWindow, tracks hover and press, answers
// WM_NCHITTEST per element and reports clicks and other events to a listener.
#pragma once

#include "platform/handles.h"
#include "ui/bitmap.h"
#include "ui/element.h"
#include "ui/window.h"

#include <memory>
#include <optional>
#include <vector>

namespace Zindle {

class LayeredWindow;

using ElementList = std::vector<std::unique_ptr<Element>>;

// What the application learns from a LayeredWindow.
class LayeredWindowListener
{
public:
    virtual ~LayeredWindowListener() = default;
    // At the end of the window's constructor: the place to build the elements.
    virtual void created(LayeredWindow *window) = 0;
    // A mouse button was released; element is the one pressed before, or nullptr.
    virtual void clicked(LayeredWindow *window, Element *element) = 0;
    // A spare notification that the toolkit never calls.
    virtual void reserved(LayeredWindow *, Element *) {}
    // WM_TIMER; the message counts as handled whatever this does.
    virtual bool timer(LayeredWindow *window, UINT_PTR timerId) = 0;
    // Messages at or above WM_USER (code = message - WM_USER); true when handled.
    virtual bool userMessage(LayeredWindow *window, UINT code, WPARAM wParam, LPARAM lParam) = 0;
    // WM_CLOSE; true when handled (the window is then not destroyed).
    virtual bool closeRequested(LayeredWindow *window) = 0;
};

class LayeredWindow : public Window
{
public:
    // Records the layered frameless flags, takes the screen DC and makes the memory DC, then
    // calls listener->created(this). The listener is not owned and may be nullptr.
    explicit LayeredWindow(LayeredWindowListener *listener);
    ~LayeredWindow() override;

    // Stores the new elements (owned from now on) and renders; returns the previous ones,
    // which no longer have an owner.
    ElementList setElements(ElementList elements);
    const ElementList &elements() const { return elements_; }
    // Draws every visible element into the canvas and hands it to the system; nothing before
    // the window has had its first size message.
    void render();
    // The topmost visible, hit-testable element containing the point, or nullptr.
    Element *hitTest(int x, int y) const;

    Element *pressedElement() const { return pressed_; }
    POINT pointer() const { return pointer_; }
    // The canvas (empty until the first size message); its pixels are the last frame.
    const BitmapRef &canvas() const { return canvas_; }
    LayeredWindowListener *listener() const { return listener_; }

    bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result) override;
    bool onMouse(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result) override;
    bool onPosition(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result) override;
    bool onClose(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result) override;
    bool onHitTest(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result) override;
    bool onTimer(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result) override;
    bool onUserMessage(UINT code, WPARAM wParam, LPARAM lParam, LRESULT &result) override;

private:
    void makeCanvas();
    void trackLeave(bool nonClient);
    ElementState stateOf(const Element &element) const;

    LayeredWindowListener *listener_;
    ElementList elements_;
    Element *pressed_ = nullptr;
    POINT pointer_ = {-1, -1};
    BitmapRef canvas_;
    // Released in reverse order: the first selection is undone (the memory DC gets its own
    // bitmap back), then the canvas section goes, then the memory DC, then the screen DC.
    WindowDc screenDc_{nullptr};
    UniqueMemoryDc memoryDc_;
    UniqueBitmap canvasSection_;
    std::optional<SelectedObject> firstSelection_;
};

} // namespace Zindle
