// The base window of the toolkit: a Window object owns one native window of the class
// "MzWindow" (or of any class it attaches to), replaces its window procedure with one bound to
// the object and spreads the messages over virtual handlers. NativeWindow holds the handle, the
// rectangle and the style flags, and does the frameless non-client handling.
#pragma once

#include <windows.h>

#include <QFlags>

#include <vector>

namespace Zindle {

// Style bits of a toolkit window.
enum class WindowFlag : unsigned
{
    Frameless = 1u << 0,
    Resizable = 1u << 1,
    InTaskbar = 1u << 2,
    Topmost = 1u << 4,
    Layered = 1u << 5,
};
Q_DECLARE_FLAGS(WindowFlags, WindowFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(WindowFlags)

class Window;

// Registers the "MzWindow" class once per process (thread-safe) and returns its name, or
// nullptr when registration failed; later calls return the first result.
const wchar_t *windowClassName();

class NativeWindow
{
public:
    explicit NativeWindow(Window *owner);
    NativeWindow(const NativeWindow &) = delete;
    NativeWindow &operator=(const NativeWindow &) = delete;
    // Destroys the native window when there is one.
    ~NativeWindow();

    // Binds the window procedure of handle to this record, applies the flags (every bit counts
    // as changed) and reads the rectangle back. Does nothing for a null handle.
    void attach(HWND handle);
    // Records flags and, on a window without parent or owner, changes its styles to match.
    void applyFlags(WindowFlags flags);

    HWND handle() const { return handle_; }
    WindowFlags flags() const { return flags_; }
    const RECT &rectangle() const { return rectangle_; }
    void storeRectangle(const RECT &rect) { rectangle_ = rect; }
    SIZE minimumTrackingSize() const { return minimumTrackingSize_; }
    void setMinimumTrackingSize(SIZE size) { minimumTrackingSize_ = size; }
    int resizeBorder() const { return resizeBorder_; }
    void setResizeBorder(int width) { resizeBorder_ = width; }
    const std::vector<RECT> &captionRectangles() const { return captionRectangles_; }
    void setCaptionRectangles(std::vector<RECT> rects) { captionRectangles_ = std::move(rects); }
    WNDPROC previousProcedure() const { return previousProcedure_; }

private:
    static LRESULT CALLBACK boundProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
    void detach();

    Window *owner_;
    HWND handle_ = nullptr;
    RECT rectangle_ = {50, 50, 150, 150};
    SIZE minimumTrackingSize_ = {0, 0};
    int resizeBorder_ = 1;
    std::vector<RECT> captionRectangles_;
    WindowFlags flags_ = WindowFlag::Resizable | WindowFlag::InTaskbar;
    WNDPROC previousProcedure_ = nullptr;
};

class Window
{
public:
    Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;
    virtual ~Window();

    // Every handler gets the message and its parameters; it returns true when it handled the
    // message and may then store the answer in result (which starts at 0).
    virtual bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result);
    virtual bool onSysCommand(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result);
    virtual bool onCommand(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result);
    virtual bool onMouse(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result);
    virtual bool onKey(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result);
    virtual bool onPaint(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result);
    virtual bool onFocus(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result);
    // Base: keeps the stored rectangle in step; never handles.
    virtual bool onPosition(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result);
    virtual bool onClose(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result);
    virtual bool onDestroy(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result);
    // Base: HTCLIENT, or the frame hit-test for a frameless window; always handled.
    virtual bool onHitTest(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result);
    virtual bool onCopyData(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result);
    // Base: minimum tracking size and the work area of the nearest monitor; always handled.
    virtual bool onGetMinMaxInfo(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result);
    virtual bool onTimer(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result);
    // Messages at or above WM_USER, with code = message - WM_USER.
    virtual bool onUserMessage(UINT code, WPARAM wParam, LPARAM lParam, LRESULT &result);

    // Makes the invisible native window when there is none; false when none could be made.
    bool create();
    void show();
    void hide();
    // Stores the rectangle (left/top outer corner, size of the client area) and moves the
    // window when it exists; nothing when the rectangle is already stored.
    void setRect(const RECT &rect);
    RECT rectangle() const { return native_.rectangle(); }
    SIZE size() const;
    // Centres the window in its parent's client area or the work area; nothing without a window.
    void centre();
    HWND handle() const { return native_.handle(); }
    NativeWindow &nativeWindow() { return native_; }
    const NativeWindow &nativeWindow() const { return native_; }

    // The frame hit-test code for a point in screen coordinates (see onHitTest).
    LRESULT frameHitTest(int screenX, int screenY) const;

private:
    NativeWindow native_;
};

// lParam's x and y as signed 16-bit numbers.
inline POINT pointFromLParam(LPARAM lParam)
{
    return POINT{short(LOWORD(lParam)), short(HIWORD(lParam))};
}

} // namespace Zindle
