// The base window: message dispatch to the handler slots, the frame hit-test of frameless
// windows, position tracking, setRect, centring and the maximised size.
#include "ui/window.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Zindle;

namespace {

// Names the handler slots of Window so that each recorded call can be matched against the slot the
// table expects. Only equality between these values is ever tested.
enum class Slot
{
    SysCommand = 2,
    Command,
    Mouse,
    Key,
    Paint,
    Focus,
    Position,
    Close,
    Destroy,
    HitTest,
    CopyData,
    MinMax,
    Timer,
    User,
};

// Records which slot received which message and answers every one of them with 77.
class RecordingWindow : public Window
{
public:
    // One handler call: the slot that ran and the message number it was given. For user messages
    // this number is the offset from WM_USER, as the table shows.
    struct Call
    {
        Slot slot;
        UINT message;
    };
    // Cleared before each sent message, so a single entry afterwards proves that exactly one slot
    // ran.
    std::vector<Call> calls;

    // Appends the call, sets the result to 77 and returns true so the message counts as handled.
    // SendMessageW then returns 77, which is how the table tests whether the slot's result is
    // passed back. A slot that is never reached leaves calls unchanged.
    bool record(Slot slot, UINT message, LRESULT &result)
    {
        calls.push_back({slot, message});
        result = 77;
        return true;
    }
    // Each override ignores wParam and lParam and passes only the message number on to record.
    bool onSysCommand(UINT m, WPARAM, LPARAM, LRESULT &r) override { return record(Slot::SysCommand, m, r); }
    bool onCommand(UINT m, WPARAM, LPARAM, LRESULT &r) override { return record(Slot::Command, m, r); }
    bool onMouse(UINT m, WPARAM, LPARAM, LRESULT &r) override { return record(Slot::Mouse, m, r); }
    bool onKey(UINT m, WPARAM, LPARAM, LRESULT &r) override { return record(Slot::Key, m, r); }
    bool onPaint(UINT m, WPARAM, LPARAM, LRESULT &r) override { return record(Slot::Paint, m, r); }
    bool onFocus(UINT m, WPARAM, LPARAM, LRESULT &r) override { return record(Slot::Focus, m, r); }
    bool onPosition(UINT m, WPARAM, LPARAM, LRESULT &r) override { return record(Slot::Position, m, r); }
    bool onClose(UINT m, WPARAM, LPARAM, LRESULT &r) override { return record(Slot::Close, m, r); }
    bool onDestroy(UINT m, WPARAM, LPARAM, LRESULT &r) override { return record(Slot::Destroy, m, r); }
    bool onHitTest(UINT m, WPARAM, LPARAM, LRESULT &r) override { return record(Slot::HitTest, m, r); }
    bool onCopyData(UINT m, WPARAM, LPARAM, LRESULT &r) override { return record(Slot::CopyData, m, r); }
    bool onGetMinMaxInfo(UINT m, WPARAM, LPARAM, LRESULT &r) override { return record(Slot::MinMax, m, r); }
    bool onTimer(UINT m, WPARAM, LPARAM, LRESULT &r) override { return record(Slot::Timer, m, r); }
    bool onUserMessage(UINT m, WPARAM, LPARAM, LRESULT &r) override { return record(Slot::User, m, r); }
};

TEST(WindowClass, IsRegisteredOnceUnderItsName)
{
    const wchar_t *first = windowClassName();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, L"MzWindow");
    // A second call returns the same pointer, which shows the class name is not registered again.
    EXPECT_EQ(windowClassName(), first);
    WNDCLASSEXW info = {};
    info.cbSize = sizeof info;
    // Reads the class back from this module's instance, so registration must have used this
    // module.
    ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), L"MzWindow", &info));
    // This test program has no icon 1000: the class falls back to the system's icon.
    EXPECT_NE(info.hIcon, nullptr);
    // The class style is exactly these two redraw bits and no others.
    EXPECT_EQ(info.style, UINT(CS_HREDRAW | CS_VREDRAW));
}

// Every message in the table must reach exactly one handler, and SendMessageW must return that
// handler's result of 77.
TEST(Window, DispatchesEachMessageToItsSlot)
{
    RecordingWindow window;
    // handle() is only valid after create() succeeds, and every SendMessageW below depends on it.
    ASSERT_TRUE(window.create());
    // WM_GETMINMAXINFO and WM_COPYDATA carry a pointer in lParam, so their cases point at real
    // structures instead of 0.
    MINMAXINFO minMax = {};
    COPYDATASTRUCT copy = {1, 0, nullptr};
    struct Case
    {
        UINT message;
        Slot slot;
        UINT reported; // the message number the slot receives
        LPARAM lParam;
    } cases[] = {
        {WM_NCMOUSEMOVE, Slot::Mouse, WM_NCMOUSEMOVE, 0},
        {WM_MOUSEMOVE, Slot::Mouse, WM_MOUSEMOVE, 0},
        {WM_LBUTTONDOWN, Slot::Mouse, WM_LBUTTONDOWN, 0},
        {WM_LBUTTONUP, Slot::Mouse, WM_LBUTTONUP, 0},
        {WM_RBUTTONDOWN, Slot::Mouse, WM_RBUTTONDOWN, 0},
        {WM_RBUTTONUP, Slot::Mouse, WM_RBUTTONUP, 0},
        {WM_MBUTTONDOWN, Slot::Mouse, WM_MBUTTONDOWN, 0},
        {WM_MBUTTONUP, Slot::Mouse, WM_MBUTTONUP, 0},
        {WM_MOUSEWHEEL, Slot::Mouse, WM_MOUSEWHEEL, 0},
        {WM_NCMOUSELEAVE, Slot::Mouse, WM_NCMOUSELEAVE, 0},
        {WM_MOUSELEAVE, Slot::Mouse, WM_MOUSELEAVE, 0},
        {WM_KEYDOWN, Slot::Key, WM_KEYDOWN, 0},
        {WM_KEYUP, Slot::Key, WM_KEYUP, 0},
        {WM_CHAR, Slot::Key, WM_CHAR, 0},
        {WM_SYSKEYDOWN, Slot::Key, WM_SYSKEYDOWN, 0},
        {WM_SYSKEYUP, Slot::Key, WM_SYSKEYUP, 0},
        {WM_SYSCHAR, Slot::Key, WM_SYSCHAR, 0},
        {WM_COMMAND, Slot::Command, WM_COMMAND, 0},
        {WM_SYSCOMMAND, Slot::SysCommand, WM_SYSCOMMAND, 0},
        {WM_TIMER, Slot::Timer, WM_TIMER, 0},
        {WM_MOVE, Slot::Position, WM_MOVE, 0},
        {WM_SIZE, Slot::Position, WM_SIZE, 0},
        {WM_MOVING, Slot::Position, WM_MOVING, 0},
        {WM_SETFOCUS, Slot::Focus, WM_SETFOCUS, 0},
        {WM_KILLFOCUS, Slot::Focus, WM_KILLFOCUS, 0},
        {WM_PAINT, Slot::Paint, WM_PAINT, 0},
        {WM_CLOSE, Slot::Close, WM_CLOSE, 0},
        {WM_DESTROY, Slot::Destroy, WM_DESTROY, 0},
        {WM_GETMINMAXINFO, Slot::MinMax, WM_GETMINMAXINFO, LPARAM(&minMax)},
        {WM_COPYDATA, Slot::CopyData, WM_COPYDATA, LPARAM(&copy)},
        {WM_NCHITTEST, Slot::HitTest, WM_NCHITTEST, 0},
        {WM_USER, Slot::User, 0, 0},
        {WM_USER + 7, Slot::User, 7, 0},
        {0x7FFF, Slot::User, 0x7FFF - WM_USER, 0},
    };
    // Worked user cases: WM_USER reaches onUserMessage as 0, WM_USER + 7 as 7, and 0x7FFF, the top
    // of the WM_USER range, as 0x7FFF - 0x0400 = 0x7BFF.
    for (const Case &c : cases) {
        window.calls.clear();
        // std::hex labels a failure with the number of the message that caused it.
        EXPECT_EQ(SendMessageW(window.handle(), c.message, 0, c.lParam), 77) << std::hex << c.message;
        // ASSERT ends the test here, so calls[0] is never read from an empty vector.
        ASSERT_EQ(window.calls.size(), 1u) << std::hex << c.message;
        EXPECT_EQ(window.calls[0].slot, c.slot) << std::hex << c.message;
        EXPECT_EQ(window.calls[0].message, c.reported) << std::hex << c.message;
    }
    // Double-clicks and other system messages reach no slot.
    for (UINT message :
         {UINT(WM_LBUTTONDBLCLK), UINT(WM_RBUTTONDBLCLK), UINT(WM_NCLBUTTONDOWN), UINT(WM_ACTIVATEAPP)}) {
        window.calls.clear();
        SendMessageW(window.handle(), message, 0, 0);
        EXPECT_TRUE(window.calls.empty()) << std::hex << message;
    }
}

// A frameless window 200 x 150 at (x, y) with the given flags and resize border.
struct FrameCase
{
    int x, y; // client point
    // The expected hit-test code at that point, first with Resizable set and then without it.
    LRESULT resizable, fixed;
};

// Creates a 200 x 150 frameless window and hit-tests client points, converting each one to screen
// coordinates first.
class FramelessWindow : public ::testing::Test
{
protected:
    // Flags and border go to nativeWindow before create(), so the created window is built with
    // them. The default place is 200 x 150.
    void make(WindowFlags flags, int border, RECT place = {300, 200, 500, 350})
    {
        window.nativeWindow().applyFlags(flags);
        window.nativeWindow().setResizeBorder(border);
        // Before create(), setRect only stores the rectangle, and the window is then created at
        // that position.
        window.setRect(place);
        ASSERT_TRUE(window.create());
        RECT client = {};
        GetClientRect(window.handle(), &client);
        ASSERT_EQ(client.right, 200); // the client area covers the whole frameless window
        ASSERT_EQ(client.bottom, 150);
    }
    // WM_NCHITTEST takes screen coordinates, so the client point is converted first. MAKELPARAM
    // packs x and y as 16-bit words.
    LRESULT hitTest(int x, int y)
    {
        POINT p = {x, y};
        ClientToScreen(window.handle(), &p);
        return SendMessageW(window.handle(), WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    }
    Window window;
};

// With a one-pixel border, only columns 0 and 199 and rows 0 and 149 count as edges, and where
// they meet are the corners. (1, 1) and (198, 148) lie just inside and count as client. A fixed
// window answers HTBORDER at every edge point.
const FrameCase frameCases[] = {
    {0, 0, HTTOPLEFT, HTBORDER},      {100, 0, HTTOP, HTBORDER},      {199, 0, HTTOPRIGHT, HTBORDER},
    {0, 70, HTLEFT, HTBORDER},        {100, 70, HTCLIENT, HTCLIENT},  {199, 70, HTRIGHT, HTBORDER},
    {0, 149, HTBOTTOMLEFT, HTBORDER}, {100, 149, HTBOTTOM, HTBORDER}, {199, 149, HTBOTTOMRIGHT, HTBORDER},
    {1, 1, HTCLIENT, HTCLIENT},       {198, 148, HTCLIENT, HTCLIENT},
};

TEST_F(FramelessWindow, ResizableAnswersTheSizingCodes)
{
    make(WindowFlag::Frameless | WindowFlag::Resizable, 1);
    for (const FrameCase &c : frameCases)
        EXPECT_EQ(hitTest(c.x, c.y), c.resizable) << c.x << "," << c.y;
}

TEST_F(FramelessWindow, FixedAnswersBorderOnTheEdges)
{
    make(WindowFlag::Frameless, 1);
    for (const FrameCase &c : frameCases)
        EXPECT_EQ(hitTest(c.x, c.y), c.fixed) << c.x << "," << c.y;
    // Frameless without Resizable yields a bare WS_POPUP with no caption, sizing frame or boxes.
    LONG style = GetWindowLongW(window.handle(), GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX));
    EXPECT_TRUE(GetWindowLongW(window.handle(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW); // not InTaskbar
}

TEST_F(FramelessWindow, WideBorderAndCaptionRectangles)
{
    make(WindowFlag::Frameless | WindowFlag::Resizable, 5);
    // Caption rectangles can be set after create(). Their right and bottom edges are exclusive.
    window.nativeWindow().setCaptionRectangles({RECT{0, 0, 200, 30}, RECT{150, 100, 160, 110}});
    struct
    {
        int x, y;
        LRESULT code;
    } cases[] = {{4, 70, HTLEFT},       {5, 70, HTCLIENT},     {194, 70, HTCLIENT},  {195, 70, HTRIGHT},
                 {100, 4, HTTOP},       {100, 5, HTCAPTION},   {100, 29, HTCAPTION}, {100, 30, HTCLIENT},
                 {150, 100, HTCAPTION}, {159, 109, HTCAPTION}, {160, 105, HTCLIENT}, {155, 110, HTCLIENT}};
    // The five-pixel border covers x 0..4 and 195..199 and y 0..4. Edges take priority over
    // captions: (100, 4) lies inside the first caption rectangle but answers HTTOP. The caption
    // ends at y = 29 and x = 159.
    for (const auto &c : cases)
        EXPECT_EQ(hitTest(c.x, c.y), c.code) << c.x << "," << c.y;
}

TEST_F(FramelessWindow, NegativeScreenCoordinatesStillMapToTheClientArea)
{
    // The window sits at (-150, -100), so client (1, 70) lies at screen (-149, -30). A hit test
    // that read these words as unsigned would see 65387 for x and miss the window.
    make(WindowFlag::Frameless | WindowFlag::Resizable, 3, RECT{-150, -100, 50, 50});
    RECT outer = {};
    GetWindowRect(window.handle(), &outer);
    if (outer.left != -150 || outer.top != -100)
        GTEST_SKIP() << "the window manager kept the window on screen";
    EXPECT_EQ(hitTest(1, 70), HTLEFT);
    EXPECT_EQ(hitTest(100, 1), HTTOP);
    EXPECT_EQ(hitTest(10, 10), HTCLIENT);
    // (198, 148) lands at screen (48, 48), which is within three pixels of the bottom-right
    // corner.
    EXPECT_EQ(hitTest(198, 148), HTBOTTOMRIGHT);
}

TEST(Window, WithoutFramelessAnswersClientEverywhereAndKeepsItsFrame)
{
    Window window;
    window.setRect(RECT{100, 100, 300, 250});
    ASSERT_TRUE(window.create());
    const LONG style = GetWindowLongW(window.handle(), GWL_STYLE);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_TRUE(style & WS_THICKFRAME);
    EXPECT_TRUE(style & WS_MAXIMIZEBOX); // Resizable by default
    EXPECT_FALSE(GetWindowLongW(window.handle(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    RECT outer = {};
    GetWindowRect(window.handle(), &outer);
    // The outer top-left corner lies on the system frame, yet both it and a point 50 pixels in
    // return HTCLIENT from this window.
    for (POINT p : {POINT{outer.left, outer.top}, POINT{outer.left + 50, outer.top + 50}})
        EXPECT_EQ(SendMessageW(window.handle(), WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)), HTCLIENT);
}

// Counts the moves the window sees.
class MoveCountingWindow : public Window
{
public:
    // Counts WM_WINDOWPOSCHANGED messages that reach onPosition.
    int changed = 0;
    bool onPosition(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result) override
    {
        if (message == WM_WINDOWPOSCHANGED)
            ++changed;
        // Passes every message on, so the base handling of position messages still runs.
        return Window::onPosition(message, wParam, lParam, result);
    }
};

TEST(Window, SetRectMovesOnlyOnChangeAndKeepsTheClientSize)
{
    MoveCountingWindow window;
    window.nativeWindow().applyFlags(WindowFlag::Frameless | WindowFlag::InTaskbar);
    window.setRect(RECT{120, 80, 320, 230});
    ASSERT_TRUE(window.create());
    EXPECT_EQ(window.rectangle().left, 120);
    EXPECT_EQ(window.size().cx, 200);
    EXPECT_EQ(window.size().cy, 150);

    // Setting the same rectangle again must produce no position change, so setRect compares it
    // with the stored one first.
    window.changed = 0;
    window.setRect(RECT{120, 80, 320, 230});
    EXPECT_EQ(window.changed, 0);

    // The new rectangle is 260 x 200. A frameless window has no frame, so the client area gets
    // exactly that size.
    window.setRect(RECT{140, 90, 400, 290});
    EXPECT_GE(window.changed, 1);
    RECT outer = {}, client = {};
    GetWindowRect(window.handle(), &outer);
    GetClientRect(window.handle(), &client);
    EXPECT_EQ(outer.left, 140);
    EXPECT_EQ(outer.top, 90);
    EXPECT_EQ(client.right, 260);
    EXPECT_EQ(client.bottom, 200);

    // Moves made by others are tracked too.
    SetWindowPos(window.handle(), nullptr, 10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(window.rectangle().left, 10);
    EXPECT_EQ(window.rectangle().top, 20);
    EXPECT_EQ(window.size().cx, 260);
}

TEST(Window, FramedWindowKeepsItsClientSizeOnSetRect)
{
    Window window;
    ASSERT_TRUE(window.create());
    // After create(), a framed window's client area gets the rectangle's size, 300 x 200, and the
    // frame grows around it.
    window.setRect(RECT{60, 70, 360, 270});
    RECT client = {};
    GetClientRect(window.handle(), &client);
    EXPECT_EQ(client.right, 300);
    EXPECT_EQ(client.bottom, 200);
}

TEST(Window, CentresInTheWorkArea)
{
    Window window;
    window.nativeWindow().applyFlags(WindowFlag::Frameless | WindowFlag::InTaskbar);
    // The odd sizes test the integer halving of the leftover space.
    window.setRect(RECT{0, 0, 301, 201});
    window.centre(); // no window yet: nothing happens
    EXPECT_EQ(window.rectangle().left, 0);
    ASSERT_TRUE(window.create());

    RECT original = {};
    // The original work area is saved so it can be restored once the cases have run.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &original, 0);
    struct
    {
        RECT area;
    } cases[] = {{original}, {RECT{200, 100, 1000, 700}}};
    for (const auto &c : cases) {
        RECT area = c.area;
        // A case is skipped when the system refuses to change the work area.
        if (SystemParametersInfoW(SPI_SETWORKAREA, 0, &area, 0) == FALSE)
            continue;
        RECT actual = {};
        // The expected values use the area the system reports back, not the one that was
        // requested.
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &actual, 0);
        window.centre();
        EXPECT_EQ(window.rectangle().left, actual.left + (actual.right - actual.left - 301) / 2);
        EXPECT_EQ(window.rectangle().top, actual.top + (actual.bottom - actual.top - 201) / 2);
        RECT outer = {};
        GetWindowRect(window.handle(), &outer);
        EXPECT_EQ(outer.left, window.rectangle().left);
    }
    SystemParametersInfoW(SPI_SETWORKAREA, 0, &original, 0);
}

TEST(Window, MaximisedFramelessWindowFillsTheWorkArea)
{
    Window window;
    window.nativeWindow().applyFlags(WindowFlag::Frameless | WindowFlag::Resizable | WindowFlag::InTaskbar);
    // This minimum comes back in ptMinTrackSize.
    window.nativeWindow().setMinimumTrackingSize(SIZE{120, 90});
    window.setRect(RECT{100, 100, 300, 250});
    ASSERT_TRUE(window.create());

    MINMAXINFO info = {};
    // The sentinel 12345 shows that the handler leaves ptMaxTrackSize alone. A return of 0 means
    // the message was handled.
    info.ptMaxTrackSize = {12345, 6789};
    EXPECT_EQ(SendMessageW(window.handle(), WM_GETMINMAXINFO, 0, LPARAM(&info)), 0);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window.handle(), MONITOR_DEFAULTTONEAREST), &monitor);
    EXPECT_EQ(info.ptMinTrackSize.x, 120);
    EXPECT_EQ(info.ptMinTrackSize.y, 90);
    EXPECT_EQ(info.ptMaxSize.x, monitor.rcWork.right - monitor.rcWork.left);
    EXPECT_EQ(info.ptMaxSize.y, monitor.rcWork.bottom - monitor.rcWork.top);
    // ptMaxPosition is measured from the monitor's origin. For example, a work area starting 40
    // pixels right of the monitor's left edge gives an x of 40.
    EXPECT_EQ(info.ptMaxPosition.x, monitor.rcWork.left - monitor.rcMonitor.left);
    EXPECT_EQ(info.ptMaxTrackSize.x, 12345); // left as the system filled it

    ShowWindow(window.handle(), SW_MAXIMIZE);
    ASSERT_TRUE(IsZoomed(window.handle()));
    RECT outer = {}, client = {};
    GetWindowRect(window.handle(), &outer);
    GetClientRect(window.handle(), &client);
    EXPECT_EQ(outer.left, monitor.rcWork.left);
    EXPECT_EQ(outer.top, monitor.rcWork.top);
    EXPECT_EQ(client.right, monitor.rcWork.right - monitor.rcWork.left);
    EXPECT_EQ(client.bottom, monitor.rcWork.bottom - monitor.rcWork.top);

    // The non-client calculation itself: a maximised window gets the work area.
    NCCALCSIZE_PARAMS params = {};
    WINDOWPOS pos = {};
    pos.hwnd = window.handle();
    params.lppos = &pos;
    // rgrc[0] is seeded with a marker. While maximised, both rgrc[0] and rgrc[1] become the work
    // area; once restored, the marker survives.
    params.rgrc[0] = RECT{1, 2, 3, 4};
    EXPECT_EQ(SendMessageW(window.handle(), WM_NCCALCSIZE, TRUE, LPARAM(&params)), 1);
    EXPECT_EQ(params.rgrc[0].right, monitor.rcWork.right);
    EXPECT_EQ(params.rgrc[1].bottom, monitor.rcWork.bottom);
    ShowWindow(window.handle(), SW_RESTORE);
    params.rgrc[0] = RECT{1, 2, 3, 4};
    EXPECT_EQ(SendMessageW(window.handle(), WM_NCCALCSIZE, TRUE, LPARAM(&params)), 1);
    EXPECT_EQ(params.rgrc[0].right, 3); // left alone: the client area is the whole window
}

TEST(Window, OwnedPopupKeepsItsStylesWhenFlagsChange)
{
    Window owner;
    ASSERT_TRUE(owner.create());
    // The popup is made outside Window::create with the same class and an owner, then attached to
    // a Window.
    HWND popup = CreateWindowExW(0, windowClassName(), L"", WS_POPUP, 0, 0, 50, 50, owner.handle(), nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(popup, nullptr);
    Window child;
    child.nativeWindow().attach(popup);
    const LONG style = GetWindowLongW(popup, GWL_STYLE), exStyle = GetWindowLongW(popup, GWL_EXSTYLE);
    // flags() records the new flags, but both style words of the attached owned popup stay as they
    // were.
    child.nativeWindow().applyFlags(WindowFlag::Frameless | WindowFlag::Layered);
    EXPECT_EQ(child.nativeWindow().flags(), WindowFlags(WindowFlag::Frameless | WindowFlag::Layered));
    EXPECT_EQ(GetWindowLongW(popup, GWL_STYLE), style);
    EXPECT_EQ(GetWindowLongW(popup, GWL_EXSTYLE), exStyle);
}

TEST(Window, ForgetsAWindowDestroyedFromOutside)
{
    Window window;
    ASSERT_TRUE(window.create());
    // Destroying the window from outside clears handle(), so later calls find no window.
    DestroyWindow(window.handle());
    EXPECT_EQ(window.handle(), nullptr);
    window.setRect(RECT{1, 2, 3, 4}); // no window: only stored
    EXPECT_EQ(window.rectangle().right, 3);
}

} // namespace
