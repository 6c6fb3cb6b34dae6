// Native window of the toolkit: class registration, the bound window procedure, style flags,
// message dispatch, position tracking, centring and the frameless non-client handling.
#include "ui/window.h"

#include <mutex>

namespace Zindle {

namespace {

// The name of the window property that holds the NativeWindow pointer; attach sets it and
// boundProcedure reads it back on every message.
const wchar_t PropertyName[] = L"ZindleNativeWindow";

HICON applicationIcon()
{
    // The lambda runs once per process. It takes icon resource 1000 from the executable and falls
    // back to the system's default application icon.
    static HICON icon = [] {
        HICON loaded = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1000));
        return loaded ? loaded : LoadIconW(nullptr, MAKEINTRESOURCEW(32512)); // IDI_APPLICATION
    }();
    return icon;
}

bool sameRect(const RECT &a, const RECT &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Fills info for the monitor nearest the window and returns false when there is no monitor or the
// query fails; callers read rcWork only on true.
bool workAreaOfNearestMonitor(HWND handle, MONITORINFO &info)
{
    HMONITOR monitor = MonitorFromWindow(handle, MONITOR_DEFAULTTONEAREST);
    info = {};
    info.cbSize = sizeof info;
    return monitor && GetMonitorInfoW(monitor, &info);
}

} // namespace

const wchar_t *windowClassName()
{
    // Initialising a function-local static is thread-safe, so the class is registered at most
    // once; a failed registration is cached as nullptr and never retried.
    static const wchar_t *name = [] {
        HINSTANCE module = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        // The class procedure is only the default one; attach replaces it per window with
        // boundProcedure.
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = module;
        wc.hIcon = applicationIcon();
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = L"MzWindow";
        // The executable has no icon group 5: the class gets no small icon and the system
        // scales the large one.
        wc.hIconSm = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(5), IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXSMICON),
                                                   GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
        return RegisterClassExW(&wc) ? L"MzWindow" : static_cast<const wchar_t *>(nullptr);
    }();
    return name;
}

// ---- NativeWindow ----

NativeWindow::NativeWindow(Window *owner) : owner_(owner) {}

NativeWindow::~NativeWindow()
{
    // detach clears handle_, so the handle is copied first to be able to destroy the window
    // afterwards.
    HWND handle = handle_;
    if (!handle)
        return;
    // The owner is being destroyed: the dying window talks to its previous procedure only.
    detach();
    DestroyWindow(handle);
}

void NativeWindow::detach()
{
    if (!handle_)
        return;
    // The binding is undone only when the property still names this record, so a window bound to
    // another record keeps that binding; handle_ is cleared either way.
    if (GetPropW(handle_, PropertyName) == this) {
        RemovePropW(handle_, PropertyName);
        if (previousProcedure_)
            SetWindowLongPtrW(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previousProcedure_));
    }
    handle_ = nullptr;
}

LRESULT CALLBACK NativeWindow::boundProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages that arrive without the property, or after it has been removed, go to the default
    // procedure.
    auto *self = static_cast<NativeWindow *>(GetPropW(handle, PropertyName));
    if (!self)
        return DefWindowProcW(handle, message, wParam, lParam);
    // Read before any detach, which is the step that removes the property.
    WNDPROC previous = self->previousProcedure_;
    if (message == WM_NCDESTROY) {
        // The window goes away on its own (for example with its owner): forget it.
        self->detach();
        return CallWindowProcW(previous, handle, message, wParam, lParam);
    }
    LRESULT result = 0;
    // A handler that returns true supplies the answer; anything unhandled goes on to the procedure
    // that was replaced.
    if (self->owner_->handleMessage(message, wParam, lParam, result))
        return result;
    return CallWindowProcW(previous, handle, message, wParam, lParam);
}

void NativeWindow::attach(HWND handle)
{
    if (!handle)
        return;
    handle_ = handle;
    // The property is set before the procedure is swapped, so the first message that reaches
    // boundProcedure already finds the record.
    SetPropW(handle, PropertyName, this);
    previousProcedure_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NativeWindow::boundProcedure)));

    const WindowFlags wanted = flags_;
    // Storing the complement makes every bit differ from wanted, so applyFlags sees each flag as
    // changed and writes the style for it. With wanted = Resizable | InTaskbar, old ^ wanted has
    // all bits set.
    flags_ = ~wanted;
    applyFlags(wanted);

    RECT outer = {}, client = {};
    GetWindowRect(handle, &outer);
    GetClientRect(handle, &client);
    POINT corner = {outer.left, outer.top};
    // Child windows are placed in their parent's client area; popups and top-level windows
    // (owned ones included) in screen coordinates.
    HWND parent = GetParent(handle);
    if (parent && (GetWindowLongW(handle, GWL_STYLE) & WS_CHILD))
        MapWindowPoints(nullptr, parent, &corner, 1);
    // The stored rectangle is the outer corner plus the client size. For example, an outer corner
    // at (100, 100) with a 400 x 300 client area gives {100, 100, 500, 400}.
    rectangle_ = {corner.x, corner.y, corner.x + client.right - client.left,
                  corner.y + client.bottom - client.top};
}

void NativeWindow::applyFlags(WindowFlags flags)
{
    const WindowFlags old = flags_;
    flags_ = flags;
    // For a child or an owned window, or with no handle, only the flags are recorded; GetParent
    // also returns the owner of an owned window.
    if (!handle_ || GetParent(handle_))
        return;

    LONG style = GetWindowLongW(handle_, GWL_STYLE);
    LONG exStyle = GetWindowLongW(handle_, GWL_EXSTYLE);
    const WindowFlags changed = old ^ flags;
    if (changed & WindowFlag::Resizable) {
        if (flags & WindowFlag::Resizable)
            style |= WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
        else
            style &= ~(WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    }
    if (changed & WindowFlag::Frameless) {
        if (flags & WindowFlag::Frameless) {
            style |= WS_POPUP;
            style &= ~(WS_CAPTION | WS_SYSMENU | WS_THICKFRAME);
        } else {
            style |= WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
            style &= ~WS_POPUP;
        }
    }
    if (changed & WindowFlag::InTaskbar) {
        if (flags & WindowFlag::InTaskbar)
            exStyle &= ~WS_EX_TOOLWINDOW;
        else
            exStyle |= WS_EX_TOOLWINDOW;
    }
    if (changed & WindowFlag::Layered) {
        if (flags & WindowFlag::Layered)
            exStyle |= WS_EX_LAYERED;
        else
            exStyle &= ~WS_EX_LAYERED;
    }
    // The thick frame is set again after the Frameless block, whatever changed, so a frameless
    // window never keeps WS_THICKFRAME and a framed one always has it.
    if (flags & WindowFlag::Frameless)
        style &= ~WS_THICKFRAME;
    else
        style |= WS_THICKFRAME;
    SetWindowLongW(handle_, GWL_STYLE, style);
    SetWindowLongW(handle_, GWL_EXSTYLE, exStyle);
    // SWP_FRAMECHANGED makes the system recalculate the non-client area for the new styles; the
    // z-order follows Topmost without moving or resizing the window.
    SetWindowPos(handle_, (flags & WindowFlag::Topmost) ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED);
}

// ---- Window ----

Window::Window() : native_(this) {}

Window::~Window() = default;

bool Window::handleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result)
{
    switch (message) {
    case WM_NCMOUSEMOVE:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_NCMOUSELEAVE:
    case WM_MOUSELEAVE:
        return onMouse(message, wParam, lParam, result);
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
        return onKey(message, wParam, lParam, result);
    case WM_COMMAND:
        return onCommand(message, wParam, lParam, result);
    case WM_SYSCOMMAND:
        return onSysCommand(message, wParam, lParam, result);
    case WM_TIMER:
        return onTimer(message, wParam, lParam, result);
    case WM_MOVE:
    case WM_SIZE:
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_MOVING:
        return onPosition(message, wParam, lParam, result);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        return onFocus(message, wParam, lParam, result);
    case WM_PAINT:
        return onPaint(message, wParam, lParam, result);
    case WM_CLOSE:
        return onClose(message, wParam, lParam, result);
    case WM_DESTROY:
        return onDestroy(message, wParam, lParam, result);
    case WM_GETMINMAXINFO:
        return onGetMinMaxInfo(message, wParam, lParam, result);
    case WM_COPYDATA:
        return onCopyData(message, wParam, lParam, result);
    case WM_NCHITTEST:
        return onHitTest(message, wParam, lParam, result);
    case WM_NCCALCSIZE: {
        // Only a frameless window with wParam TRUE is handled. Leaving rgrc[0] as the window
        // rectangle turns the whole window into client area, with no frame.
        if (!(native_.flags() & WindowFlag::Frameless) || wParam == 0)
            return false;
        auto *params = reinterpret_cast<NCCALCSIZE_PARAMS *>(lParam);
        HWND subject = params->lppos ? params->lppos->hwnd : handle();
        MONITORINFO info;
        // A maximised frameless window is clipped to the work area instead, so it does not cover
        // the taskbar.
        if (IsZoomed(subject) && workAreaOfNearestMonitor(subject, info)) {
            params->rgrc[0] = info.rcWork;
            params->rgrc[1] = info.rcWork;
        }
        result = 1;
        return true;
    }
    default:
        // Application messages reach onUserMessage renumbered from 0, so WM_USER + 1 arrives as
        // code 1.
        if (message >= WM_USER)
            return onUserMessage(message - WM_USER, wParam, lParam, result);
        return false;
    }
}

bool Window::onSysCommand(UINT, WPARAM, LPARAM, LRESULT &)
{
    return false;
}
bool Window::onCommand(UINT, WPARAM, LPARAM, LRESULT &)
{
    return false;
}
bool Window::onMouse(UINT, WPARAM, LPARAM, LRESULT &)
{
    return false;
}
bool Window::onKey(UINT, WPARAM, LPARAM, LRESULT &)
{
    return false;
}
bool Window::onPaint(UINT, WPARAM, LPARAM, LRESULT &)
{
    return false;
}
bool Window::onFocus(UINT, WPARAM, LPARAM, LRESULT &)
{
    return false;
}
bool Window::onClose(UINT, WPARAM, LPARAM, LRESULT &)
{
    return false;
}
bool Window::onDestroy(UINT, WPARAM, LPARAM, LRESULT &)
{
    return false;
}
bool Window::onCopyData(UINT, WPARAM, LPARAM, LRESULT &)
{
    return false;
}
bool Window::onTimer(UINT, WPARAM, LPARAM, LRESULT &)
{
    return false;
}
bool Window::onUserMessage(UINT, WPARAM, LPARAM, LRESULT &)
{
    return false;
}

bool Window::onPosition(UINT message, WPARAM, LPARAM lParam, LRESULT &)
{
    // The old size is kept for WM_MOVE, which carries only a corner. WM_SIZE keeps the corner and
    // takes the new client width and height.
    RECT rect = native_.rectangle();
    const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
    switch (message) {
    case WM_MOVE: {
        const POINT p = pointFromLParam(lParam);
        rect = {p.x, p.y, p.x + width, p.y + height};
        break;
    }
    case WM_SIZE:
        rect.right = rect.left + LOWORD(lParam);
        rect.bottom = rect.top + HIWORD(lParam);
        break;
    case WM_WINDOWPOSCHANGED: {
        const auto *pos = reinterpret_cast<const WINDOWPOS *>(lParam);
        RECT client = {};
        GetClientRect(handle(), &client);
        // The corner comes from WINDOWPOS and the size from the current client rectangle.
        rect = {pos->x, pos->y, pos->x + client.right - client.left, pos->y + client.bottom - client.top};
        break;
    }
    default:
        return false;
    }
    if (!sameRect(rect, native_.rectangle()))
        native_.storeRectangle(rect);
    // Always returns false so that the default processing still runs. That processing is what
    // turns WM_WINDOWPOSCHANGED into WM_MOVE and WM_SIZE.
    return false;
}

bool Window::onHitTest(UINT, WPARAM, LPARAM lParam, LRESULT &result)
{
    // The coordinates are read as signed, because points on a monitor left of or above the primary
    // one are negative.
    const POINT p = pointFromLParam(lParam);
    result = frameHitTest(p.x, p.y);
    return true;
}

LRESULT Window::frameHitTest(int screenX, int screenY) const
{
    if (!(native_.flags() & WindowFlag::Frameless))
        return HTCLIENT;
    POINT p = {screenX, screenY};
    ScreenToClient(handle(), &p);
    const int border = native_.resizeBorder();
    const SIZE s = size();
    // Each axis falls in one of three bands: under border, at or past size minus border, or in
    // between. For a 493 x 348 window with border 1, (0, 0) gives HTTOPLEFT and (492, 347) gives
    // HTBOTTOMRIGHT.
    const int column = p.x < border ? 0 : p.x >= s.cx - border ? 2 : 1;
    const int row = p.y < border ? 0 : p.y >= s.cy - border ? 2 : 1;
    static const LRESULT table[3][3] = {
        {HTTOPLEFT, HTTOP, HTTOPRIGHT}, {HTLEFT, HTCLIENT, HTRIGHT}, {HTBOTTOMLEFT, HTBOTTOM, HTBOTTOMRIGHT}};
    const LRESULT code = table[row][column];
    if (code != HTCLIENT)
        return (native_.flags() & WindowFlag::Resizable) ? code : HTBORDER;
    // Caption rectangles are in client coordinates and half-open; a point inside one drags the
    // window.
    for (const RECT &r : native_.captionRectangles()) {
        if (r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom)
            return HTCAPTION;
    }
    return HTCLIENT;
}

bool Window::onGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, LRESULT &result)
{
    auto *info = reinterpret_cast<MINMAXINFO *>(lParam);
    result = 0;
    info->ptMinTrackSize = {native_.minimumTrackingSize().cx, native_.minimumTrackingSize().cy};
    MONITORINFO monitor;
    if (workAreaOfNearestMonitor(handle(), monitor)) {
        // The maximised position is given relative to the monitor's own corner, and the maximised
        // size is the work area, so a maximised window leaves the taskbar visible.
        info->ptMaxPosition = {monitor.rcWork.left - monitor.rcMonitor.left,
                               monitor.rcWork.top - monitor.rcMonitor.top};
        info->ptMaxSize = {monitor.rcWork.right - monitor.rcWork.left,
                           monitor.rcWork.bottom - monitor.rcWork.top};
    }
    return true;
}

bool Window::create()
{
    // Calling create again once a window exists does nothing and succeeds.
    if (handle())
        return true;
    const wchar_t *className = windowClassName();
    if (!className)
        return false;
    const RECT r = native_.rectangle();
    // The window is made without WS_VISIBLE, so it starts hidden. Its style is then reshaped by
    // attach from the stored flags.
    HWND created = CreateWindowExW(0, className, L"", WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW,
                                   r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    // attach ignores a null handle, so a failed creation leaves the record without a window.
    native_.attach(created);
    return created != nullptr;
}

void Window::show()
{
    // Both show and hide create the native window first when there is none.
    if (create())
        ShowWindow(handle(), SW_SHOW);
}

void Window::hide()
{
    if (create())
        ShowWindow(handle(), SW_HIDE);
}

SIZE Window::size() const
{
    const RECT r = native_.rectangle();
    return SIZE{r.right - r.left, r.bottom - r.top};
}

void Window::setRect(const RECT &rect)
{
    if (sameRect(rect, native_.rectangle()))
        return;
    native_.storeRectangle(rect);
    HWND h = handle();
    if (!h)
        return;
    RECT outer = {}, client = {};
    GetWindowRect(h, &outer);
    GetClientRect(h, &client);
    // The frame size is added so that the client area gets the stored size. An outer width of 509
    // around a 493-wide client area gives extraWidth 16; a frameless window gives 0.
    const int extraWidth = (outer.right - outer.left) - (client.right - client.left);
    const int extraHeight = (outer.bottom - outer.top) - (client.bottom - client.top);
    MoveWindow(h, rect.left, rect.top, rect.right - rect.left + extraWidth,
               rect.bottom - rect.top + extraHeight, TRUE);
}

void Window::centre()
{
    HWND h = handle();
    if (!h)
        return;
    RECT area = {};
    HWND parent = GetParent(h);
    // A child window is centred in its parent's client area; any other window is centred in the
    // primary work area.
    if (parent && (GetWindowLongW(h, GWL_STYLE) & WS_CHILD))
        GetClientRect(parent, &area);
    else
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    RECT outer = {};
    GetWindowRect(h, &outer);
    // Uses the current outer size. A 1920 x 1040 work area and a 493 x 348 window give x = 1427 /
    // 2 = 713 and y = 692 / 2 = 346.
    const int x = area.left + ((area.right - area.left) - (outer.right - outer.left)) / 2;
    const int y = area.top + ((area.bottom - area.top) - (outer.bottom - outer.top)) / 2;
    const SIZE s = size();
    // setRect does nothing when the window is already at this position.
    setRect(RECT{x, y, x + s.cx, y + s.cy});
}

} // namespace Zindle
