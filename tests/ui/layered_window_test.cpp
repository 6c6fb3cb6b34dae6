// LayeredWindow with a real native window: composition into the canvas, hover and pressed
// looks from synthesized mouse messages, the click rule, the wheel, leaving, hit-testing per
// element and the listener's other events.
#include "ui/layered_window.h"
#include "ui/widgets.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Zindle;

namespace {

// Packs four 8-bit channels into one 32-bit pixel, with blue in the low byte and alpha in the top
// byte. For example, bgra(48, 43, 40, 255) gives 0xFF282B30. A channel above 255 would spill into
// the next byte.
uint32_t bgra(unsigned b, unsigned g, unsigned r, unsigned a)
{
    return b | (g << 8) | (r << 16) | (a << 24);
}

// Allocates a width x height bitmap and writes the value into width * height consecutive 32-bit
// words. It therefore assumes the rows carry no padding.
BitmapRef solid(int width, int height, uint32_t value)
{
    BitmapRef bitmap = BitmapRef::allocate(width, height);
    auto *p = reinterpret_cast<uint32_t *>(bitmap->pixels());
    for (int i = 0; i < width * height; ++i)
        p[i] = value;
    return bitmap;
}

// Each of the four colours differs from the others in every channel, so reading one pixel tells
// which picture of an element is drawn there.
const uint32_t Background = bgra(48, 43, 40, 255);
const uint32_t Normal = bgra(0, 0, 200, 255);
const uint32_t Hover = bgra(0, 200, 0, 255);
const uint32_t Pressed = bgra(200, 0, 0, 255);

// Window 200 x 100; the background covers x < 180 only, so the strip on the right has no element.
class Listener : public LayeredWindowListener
{
public:
    // Builds five elements in list order: the background first, then four buttons at y 10 and x
    // 10, 40, 70 and 100. Later elements draw over earlier ones and win hit tests. The tests read
    // a button's colour and a button hit where the background also lies.
    void created(LayeredWindow *window) override
    {
        ElementList list;
        background = new ImageElement(solid(180, 100, Background), 0, 0, true);
        list.emplace_back(background);
        // This button gets width and height 0. The hover checks at x 29 and 30 show that it still
        // covers x 10 to 29, the 20 pixels of its pictures.
        button = new Button(solid(20, 20, Normal), solid(20, 20, Hover), solid(20, 20, Pressed), 10, 10, 0, 0,
                            true);
        list.emplace_back(button);
        // Its pressed picture is a default BitmapRef. The test where the hover picture stands in
        // for the pressed one relies on this.
        hoverOnly =
            new Button(solid(20, 20, Normal), solid(20, 20, Hover), BitmapRef(), 40, 10, 20, 20, true);
        list.emplace_back(hoverOnly);
        inert = new Button(solid(20, 20, Normal), solid(20, 20, Hover), solid(20, 20, Pressed), 70, 10, 20,
                           20, true);
        // Cleared so that hit tests skip this button. The pointer over it reaches the background
        // below instead.
        inert->flags.hitTestable = 0;
        list.emplace_back(inert);
        // The last constructor argument, false, leaves this button invisible. It is neither drawn
        // nor hit until setVisible(true).
        hidden = new Button(solid(20, 20, Normal), solid(20, 20, Hover), solid(20, 20, Pressed), 100, 10, 20,
                            20, false);
        list.emplace_back(hidden);
        // 200 wide and 100 high, which is the canvas size the first test expects.
        window->setRect(RECT{200, 150, 400, 250});
        // setElements hands back the previous list, which is empty on this first call.
        EXPECT_TRUE(window->setElements(std::move(list)).empty());
    }
    // Records every click, including nullptr, so the tests can check both the count and which
    // element each release went to.
    void clicked(LayeredWindow *, Element *element) override { clicks.push_back(element); }
    // Returning false leaves the timer unhandled, and the window then answers WM_TIMER with 0.
    bool timer(LayeredWindow *, UINT_PTR id) override
    {
        timers.push_back(id);
        return false;
    }
    // The code is the message number minus WM_USER, so WM_USER + 3 arrives as 3. Only wParam 1 is
    // reported as handled.
    bool userMessage(LayeredWindow *, UINT code, WPARAM wParam, LPARAM) override
    {
        userCodes.push_back(code);
        return wParam == 1;
    }
    // Returning true reports the close as handled, and the window survives it; the forwarding test
    // checks IsWindow afterwards.
    bool closeRequested(LayeredWindow *) override
    {
        ++closes;
        return true;
    }

    ImageElement *background = nullptr;
    Button *button = nullptr, *hoverOnly = nullptr, *inert = nullptr, *hidden = nullptr;
    std::vector<Element *> clicks;
    std::vector<UINT_PTR> timers;
    std::vector<UINT> userCodes;
    int closes = 0;
};

class LayeredWindowTest : public ::testing::Test
{
protected:
    // After hide() the handle and the canvas must both exist. The last test shows that
    // construction alone yields neither.
    void SetUp() override
    {
        window = std::make_unique<LayeredWindow>(&listener);
        window->hide();
        ASSERT_NE(window->handle(), nullptr);
        ASSERT_TRUE(window->canvas().hasPixels()) << "the first size message makes the canvas";
    }
    // Reads with y counted from the top, while the canvas memory runs bottom-up (see the wheel
    // test).
    uint32_t pixel(int x, int y) const { return window->canvas()->pixelFromTop(x, y); }
    // SendMessageW is synchronous, so the message and any render it causes finish before the next
    // check reads pixels. x and y are client coordinates packed into lParam.
    LRESULT send(UINT message, int x, int y, WPARAM wParam = 0)
    {
        return SendMessageW(window->handle(), message, wParam, MAKELPARAM(x, y));
    }
    // WM_NCHITTEST carries screen coordinates, so the client point is converted before it is sent.
    LRESULT hitTestAt(int x, int y)
    {
        POINT p = {x, y};
        ClientToScreen(window->handle(), &p);
        return SendMessageW(window->handle(), WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    }

    Listener listener;
    std::unique_ptr<LayeredWindow> window;
};

TEST_F(LayeredWindowTest, IsAFramelessLayeredPopupWithACanvasOfItsSize)
{
    const LONG style = GetWindowLongW(window->handle(), GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU));
    EXPECT_TRUE(GetWindowLongW(window->handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
    EXPECT_FALSE(GetWindowLongW(window->handle(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    EXPECT_EQ(window->nativeWindow().flags(), 0x25u);
    EXPECT_EQ(window->canvas().width(), 200);
    EXPECT_EQ(window->canvas().height(), 100);
    EXPECT_EQ(pixel(5, 5), Background);
    EXPECT_EQ(pixel(15, 15), Normal);
    EXPECT_EQ(pixel(190, 50), 0u) << "no element there: the new canvas stays clear";
    EXPECT_EQ(pixel(105, 15), Background) << "a hidden element is not drawn";
    EXPECT_EQ(window->pointer().x, -1);
}

TEST_F(LayeredWindowTest, HoverFollowsThePointerAndLeavingClearsIt)
{
    send(WM_MOUSEMOVE, 15, 15);
    EXPECT_EQ(pixel(15, 15), Hover);
    send(WM_MOUSEMOVE, 50, 50);
    EXPECT_EQ(pixel(15, 15), Normal);
    send(WM_MOUSEMOVE, 29, 29); // last pixel inside
    EXPECT_EQ(pixel(15, 15), Hover);
    send(WM_MOUSEMOVE, 30, 29); // right edge is outside
    EXPECT_EQ(pixel(15, 15), Normal);

    // Leaving resets the pointer to (-1, -1), the value a fresh window reports, and removes the
    // hover look.
    send(WM_MOUSEMOVE, 15, 15);
    send(WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(window->pointer().x, -1);
    EXPECT_EQ(window->pointer().y, -1);
    EXPECT_EQ(pixel(15, 15), Normal);

    // Non-client moves come in screen coordinates.
    POINT p = {16, 16};
    ClientToScreen(window->handle(), &p);
    // Passes HTCAPTION, the code the background answers, as wParam. The pointer is still stored in
    // client coordinates, hence 16 rather than the screen value.
    SendMessageW(window->handle(), WM_NCMOUSEMOVE, HTCAPTION, MAKELPARAM(p.x, p.y));
    EXPECT_EQ(window->pointer().x, 16);
    EXPECT_EQ(pixel(15, 15), Hover);
    SendMessageW(window->handle(), WM_NCMOUSELEAVE, 0, 0);
    EXPECT_EQ(pixel(15, 15), Normal);
}

TEST_F(LayeredWindowTest, ElementsWithoutHitTestingNeverShowHoverAndLetThePointerThrough)
{
    // At (75, 15) the inert button is drawn but skipped by hit tests. Its hover picture never
    // shows, and the hit goes to the background below.
    send(WM_MOUSEMOVE, 75, 15);
    EXPECT_EQ(pixel(75, 15), Normal);
    EXPECT_EQ(window->hitTest(75, 15), listener.background);
    EXPECT_EQ(window->hitTest(105, 15), listener.background) << "hidden elements are not hit";
    EXPECT_EQ(window->hitTest(15, 15), listener.button);
    EXPECT_EQ(window->hitTest(190, 15), nullptr);
    // The press lands on the background, not on the inert button, so the button keeps its normal
    // picture.
    send(WM_LBUTTONDOWN, 75, 15);
    EXPECT_EQ(window->pressedElement(), listener.background);
    EXPECT_EQ(pixel(75, 15), Normal);
    send(WM_LBUTTONUP, 75, 15);
}

TEST_F(LayeredWindowTest, PressedLookStaysUntilReleaseAndTheClickGoesToThePressedElement)
{
    // The same rule is checked for the left, right and middle buttons. Clearing clicks each round
    // makes each release count on its own.
    struct
    {
        UINT down, up;
    } buttons[] = {
        {WM_LBUTTONDOWN, WM_LBUTTONUP}, {WM_RBUTTONDOWN, WM_RBUTTONUP}, {WM_MBUTTONDOWN, WM_MBUTTONUP}};
    for (const auto &b : buttons) {
        listener.clicks.clear();
        send(b.down, 15, 15);
        EXPECT_EQ(window->pressedElement(), listener.button);
        EXPECT_EQ(pixel(15, 15), Pressed);
        // The pressed element keeps its pressed picture even after the pointer has left it.
        send(WM_MOUSEMOVE, 150, 80); // wherever the pointer goes
        EXPECT_EQ(pixel(15, 15), Pressed);
        // The click goes, once, to the element under the press, not to whatever lies under the
        // release.
        send(b.up, 150, 80); // released outside the button
        ASSERT_EQ(listener.clicks.size(), 1u);
        EXPECT_EQ(listener.clicks[0], listener.button);
        EXPECT_EQ(window->pressedElement(), nullptr);
        EXPECT_EQ(pixel(15, 15), Normal);
    }
}

TEST_F(LayeredWindowTest, HoverPictureStandsInForAMissingPressedPicture)
{
    // hoverOnly has no pressed picture, so pressing it shows its hover picture.
    send(WM_LBUTTONDOWN, 45, 15);
    EXPECT_EQ(pixel(45, 15), Hover);
    send(WM_LBUTTONUP, 45, 15);
    ASSERT_EQ(listener.clicks.size(), 1u);
    EXPECT_EQ(listener.clicks[0], listener.hoverOnly);
}

TEST_F(LayeredWindowTest, ReleaseAfterAPressOnNothingReportsNoElement)
{
    // (190, 50) lies in the strip with no element, so nothing is pressed.
    send(WM_LBUTTONDOWN, 190, 50);
    EXPECT_EQ(window->pressedElement(), nullptr);
    // The release over the button still reports nullptr, because the press decides the element.
    send(WM_LBUTTONUP, 15, 15);
    ASSERT_EQ(listener.clicks.size(), 1u);
    EXPECT_EQ(listener.clicks[0], nullptr);
    // A release without any press reports none as well.
    send(WM_LBUTTONUP, 15, 15);
    ASSERT_EQ(listener.clicks.size(), 2u);
    EXPECT_EQ(listener.clicks[1], nullptr);
}

TEST_F(LayeredWindowTest, TheWheelIsNotHandledAndDoesNotRedraw)
{
    send(WM_MOUSEMOVE, 50, 50);
    // Scribble on the canvas: a render would paint the background over it.
    auto *p = reinterpret_cast<uint32_t *>(window->canvas()->pixels());
    // Rows are stored bottom-up, so top row 5 is memory row 100 - 1 - 5 = 94. The index is then 94
    // * 200 + 5 = 18805.
    const int index = (100 - 1 - 5) * 200 + 5; // (5, 5) from the top
    p[index] = 0x12345678;
    // The wheel at (15, 15) neither renders nor moves the stored pointer, which stays at (50, 50).
    send(WM_MOUSEWHEEL, 15, 15, MAKEWPARAM(0, WHEEL_DELTA));
    EXPECT_EQ(p[index], 0x12345678u);
    EXPECT_EQ(window->pointer().x, 50);
    // A move renders even when the position has not changed, which repaints the background over
    // the scribble.
    send(WM_MOUSEMOVE, 50, 50);
    EXPECT_EQ(p[index], Background);
}

TEST_F(LayeredWindowTest, HitTestAnswersTheElementsHitCode)
{
    // The background answers HTCAPTION, so it drags the window, and buttons answer HTCLIENT. Where
    // no element lies, HTTRANSPARENT passes the pointer to the windows beneath.
    EXPECT_EQ(hitTestAt(5, 5), HTCAPTION);
    EXPECT_EQ(hitTestAt(15, 15), HTCLIENT);
    EXPECT_EQ(hitTestAt(75, 15), HTCAPTION); // through the element that takes no hits
    EXPECT_EQ(hitTestAt(105, 15), HTCAPTION);
    EXPECT_EQ(hitTestAt(190, 50), HTTRANSPARENT); // no element
    // hitCode keeps negative values: HTERROR reads back as -2, and 63 comes out exactly as set.
    // The element's code is the message result as it stands.
    listener.button->flags.hitCode = HTERROR;
    EXPECT_EQ(listener.button->flags.hitCode, -2);
    EXPECT_EQ(hitTestAt(15, 15), HTERROR);
    listener.button->flags.hitCode = HTTRANSPARENT;
    EXPECT_EQ(hitTestAt(15, 15), HTTRANSPARENT);
    listener.button->flags.hitCode = 63;
    EXPECT_EQ(hitTestAt(15, 15), 63);
}

TEST_F(LayeredWindowTest, VisibilityRectAndImageChangesRender)
{
    // Each of these changes renders at once, so no render call is needed before the pixels are
    // read.
    listener.hidden->setVisible(true);
    EXPECT_EQ(pixel(105, 15), Normal);
    listener.hidden->setVisible(false);
    EXPECT_EQ(pixel(105, 15), Background);
    // Moving the button to y 40..60 moves its hit area too, so (15, 15) now hits the background.
    listener.button->setRect(RECT{10, 40, 30, 60});
    EXPECT_EQ(pixel(15, 45), Normal);
    EXPECT_EQ(window->hitTest(15, 15), listener.background);
    listener.background->setImage(solid(180, 100, bgra(1, 2, 3, 255)));
    EXPECT_EQ(pixel(5, 5), bgra(1, 2, 3, 255));
}

TEST_F(LayeredWindowTest, ResizingMakesANewCanvas)
{
    // Held, so that the new canvas cannot be allocated where the old one was.
    const BitmapRef before = window->canvas();
    // The new size is 260 x 140, from x 200..460 and y 150..290. The elements are drawn again into
    // the new canvas.
    window->setRect(RECT{200, 150, 460, 290});
    EXPECT_NE(window->canvas().get(), before.get());
    EXPECT_EQ(window->canvas().width(), 260);
    EXPECT_EQ(window->canvas().height(), 140);
    EXPECT_EQ(pixel(15, 15), Normal);
}

TEST_F(LayeredWindowTest, ForwardsTimersUserMessagesAndClose)
{
    EXPECT_EQ(SendMessageW(window->handle(), WM_TIMER, 42, 0), 0);
    EXPECT_EQ(listener.timers, std::vector<UINT_PTR>{42});
    // wParam 1 makes the first user message handled and 0 leaves the second unhandled. Both codes
    // are recorded in order.
    SendMessageW(window->handle(), WM_USER + 3, 1, 0);
    SendMessageW(window->handle(), WM_USER, 0, 0);
    EXPECT_EQ(listener.userCodes, (std::vector<UINT>{3, 0}));
    // WM_CLOSE returns 0 once closeRequested reports it handled.
    EXPECT_EQ(SendMessageW(window->handle(), WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(listener.closes, 1);
    EXPECT_TRUE(IsWindow(window->handle())) << "a handled close does not destroy the window";
}

TEST_F(LayeredWindowTest, SetElementsHandsBackTheOldListWithoutOwner)
{
    ElementList replacement;
    replacement.emplace_back(new ImageElement(solid(200, 100, bgra(9, 9, 9, 255)), 0, 0, true));
    // The five old elements come back in the returned list, which now owns them.
    // listener.background still points into that list.
    ElementList old = window->setElements(std::move(replacement));
    ASSERT_EQ(old.size(), 5u);
    for (auto &element : old)
        EXPECT_EQ(element->owner(), nullptr);
    EXPECT_EQ(window->elements().front()->owner(), window.get());
    EXPECT_EQ(pixel(15, 15), bgra(9, 9, 9, 255));
    listener.background->setVisible(false); // no owner any more: no render, no crash
}

// This window is never shown or hidden. created() has run and stored the rectangle, but there is
// no native handle and no canvas, and render() draws nothing.
TEST(LayeredWindow, RendersNothingBeforeTheFirstSizeMessage)
{
    Listener listener;
    LayeredWindow window(&listener);
    EXPECT_FALSE(window.canvas().hasPixels());
    window.render();
    EXPECT_EQ(window.handle(), nullptr);
    EXPECT_EQ(window.nativeWindow().flags(), 0x25u);
    EXPECT_EQ(window.rectangle().right, 400) << "created() ran inside the constructor";
}

} // namespace
