// The setup window on a real (hidden or shown) window: the fifteen elements and their places,
// the pages, the progress display, the path field's control, the drag areas, the folder
// choice and the folder picker opened from the browse button and cancelled.
#include "ui/setup_window.h"

#include "platform/handles.h"
#include "platform/locations.h"
#include "ui/folder_picker_p.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Zindle;

namespace {

// Dispatches this thread's messages for about the given time, sleeping 5 ms between rounds. The
// signed difference int(end - now) stays correct when GetTickCount wraps around.
void pump(int milliseconds)
{
    const DWORD end = GetTickCount() + DWORD(milliseconds);
    MSG message;
    while (int(end - GetTickCount()) > 0) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    }
}

// Works like pump but stops once done() holds, checking it before each round. It returns false if
// time runs out first, and true otherwise, including when done() already holds on entry.
template <typename Condition> bool pumpUntil(Condition done, int milliseconds)
{
    const DWORD end = GetTickCount() + DWORD(milliseconds);
    MSG message;
    while (!done()) {
        if (int(end - GetTickCount()) <= 0)
            return false;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(5);
    }
    return true;
}

// The application's side, reduced to what the window needs.
class App : public LayeredWindowListener
{
public:
    // created() is called inside the LayeredWindow constructor, so build() has already run when
    // SetUp checks built.
    void created(LayeredWindow *window) override { built = ui.build(window); }
    // Maps each clicked element to its control and records the result. Elements that are no
    // control are recorded too, as OtherElement.
    void clicked(LayeredWindow *, Element *element) override { clicks.push_back(ui.handleClick(element)); }
    bool timer(LayeredWindow *, UINT_PTR) override { return false; }
    // Only code 1 counts as a picker answer. Its wParam is recorded before handlePickerAnswer
    // runs, so the tests see every answer, handled or not.
    bool userMessage(LayeredWindow *, UINT code, WPARAM wParam, LPARAM lParam) override
    {
        if (code != 1)
            return false;
        answers.push_back(wParam);
        return ui.handlePickerAnswer(wParam, lParam);
    }
    // Hides the window instead of destroying it, so the window and its edit control outlive a
    // close. The tests count the closes.
    bool closeRequested(LayeredWindow *window) override
    {
        ++closes;
        ShowWindow(window->handle(), SW_HIDE);
        return true;
    }

    SetupWindow ui;
    bool built = false;
    std::vector<SetupWindow::Control> clicks;
    std::vector<WPARAM> answers;
    int closes = 0;
};

class SetupWindowTest : public ::testing::Test
{
protected:
    // The COM apartment is created before the window and released after it in TearDown, so the
    // window's whole life falls inside the apartment.
    void SetUp() override
    {
        apartment = std::make_unique<ComApartment>();
        window = std::make_unique<LayeredWindow>(&app);
        ASSERT_TRUE(app.built);
    }
    void TearDown() override
    {
        // Destroys the window first, then pumps for 20 ms so that messages posted during
        // destruction are dispatched before the apartment goes.
        window.reset();
        pump(20);
        apartment.reset();
    }
    SetupWindow &ui() { return app.ui; }
    uint32_t pixel(int x, int y) const { return window->canvas()->pixelFromTop(x, y); }
    POINT screen(int x, int y) const
    {
        POINT p = {x, y};
        ClientToScreen(window->handle(), &p);
        return p;
    }
    // WM_NCHITTEST takes screen coordinates, so the client point is converted first.
    LRESULT hitTestAt(int x, int y)
    {
        const POINT p = screen(x, y);
        return SendMessageW(window->handle(), WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    }
    // Presses and releases the left button at the centre of the element's rectangle, in client
    // coordinates. For example, the install button at 378..464 by 289..319 is clicked at (421,
    // 304).
    void click(const Element *element)
    {
        const RECT r = element->rect();
        const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        SendMessageW(window->handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(window->handle(), WM_LBUTTONUP, 0, at);
    }

    App app;
    std::unique_ptr<ComApartment> apartment;
    std::unique_ptr<LayeredWindow> window;
};

// Each row gives an element's expected position in window->elements(), its rectangle, its
// visibility and whether it is a button. Buttons must answer HTCLIENT and all other elements
// HTCAPTION.
TEST_F(SetupWindowTest, BuildsTheFifteenElementsInOrderAndHidden)
{
    struct Row
    {
        Element *element;
        RECT rect;
        bool visible;
        bool button;
    } rows[] = {
        {ui().background(), {0, 0, 493, 348}, true, false},
        {ui().slogan(), {18, 155, 207, 170}, true, false},
        {ui().progressTrack(), {30, 316, 463, 319}, false, false},
        {ui().progressFill(), {30, 316, 31, 319}, false, false},
        {ui().minimizeButton(), {465, 11, 477, 23}, false, true},
        {ui().closeButton(), {465, 11, 477, 23}, true, true},
        {ui().titleLabel(), {15, 15, 15, 15}, true, false},
        {ui().statusLabel(), {30, 295, 30, 295}, false, false},
        {ui().percentLabel(), {444, 295, 444, 295}, false, false},
        {ui().pathFrame(), {31, 289, 310, 319}, false, false},
        {ui().pathEdit(), {45, 297, 310, 313}, false, false},
        {ui().browseButton(), {310, 289, 368, 319}, false, true},
        {ui().installButton(), {378, 289, 464, 319}, false, true},
        {ui().keepButton(), {118, 300, 204, 330}, false, true},
        {ui().uninstallButton(), {16, 300, 102, 330}, false, true},
    };
    // Minimize and close share one rectangle, and the page decides which one shows. Labels start
    // empty, with left equal to right at their anchor, and showing text widens them.
    ASSERT_EQ(window->elements().size(), 15u);
    for (size_t i = 0; i < 15; ++i) {
        const Row &row = rows[i];
        EXPECT_EQ(window->elements()[i].get(), row.element) << i;
        const RECT r = row.element->rect();
        EXPECT_EQ(r.left, row.rect.left) << i;
        EXPECT_EQ(r.top, row.rect.top) << i;
        EXPECT_EQ(r.right, row.rect.right) << i;
        EXPECT_EQ(r.bottom, row.rect.bottom) << i;
        EXPECT_EQ(bool(row.element->flags.visible), row.visible) << i;
        EXPECT_EQ(row.element->flags.hitCode, row.button ? HTCLIENT : HTCAPTION) << i;
        EXPECT_EQ(row.element->owner(), window.get()) << i;
    }
    // The title label is drawn but skipped by hit tests, so a point on it reaches the background
    // and drags the window.
    EXPECT_FALSE(ui().titleLabel()->flags.hitTestable);
    EXPECT_EQ(ui().pathEdit()->text(), defaultInstallDirectory());
    // A COLORREF is laid out as 0x00BBGGRR, so 0x302B28 is red 40, green 43, blue 48. That is the
    // same charcoal as the canvas pixel 0xFF282B30.
    EXPECT_EQ(ui().pathEdit()->textColour(), COLORREF(0xFFFFFF));
    EXPECT_EQ(ui().pathEdit()->backgroundColour(), COLORREF(0x302B28));

    ASSERT_NE(window->handle(), nullptr);
    // The window is built hidden; showInstallPage is what makes it visible.
    EXPECT_FALSE(IsWindowVisible(window->handle()));
    EXPECT_EQ(window->size().cx, 493);
    EXPECT_EQ(window->size().cy, 348);
    RECT area = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    // The window is centred in the work area, with integer division: left = area.left + (area
    // width - 493) / 2. A 1920-wide work area starting at 0 gives (1920 - 493) / 2 = 713.
    EXPECT_EQ(window->rectangle().left, area.left + (area.right - area.left - 493) / 2);
    EXPECT_EQ(window->rectangle().top, area.top + (area.bottom - area.top - 348) / 2);
    // The first frame is drawn already: charcoal background, rounded (clear) corners.
    EXPECT_EQ(pixel(250, 335), 0xFF282B30u);
    EXPECT_EQ(pixel(0, 0) >> 24, 0u);
}

TEST_F(SetupWindowTest, InstallPageShowsThePathControlsAndTheEditControlFollowsTheWindow)
{
    ui().showInstallPage();
    EXPECT_TRUE(IsWindowVisible(window->handle()));
    wchar_t title[64] = {};
    GetWindowTextW(window->handle(), title, 64);
    EXPECT_EQ(QString::fromWCharArray(title), QStringLiteral("安装Zindle"));
    EXPECT_EQ(ui().titleLabel()->text(), QStringLiteral("安装Zindle"));
    // The text has widened the title label well past its anchor at x 15.
    EXPECT_GT(ui().titleLabel()->rect().right, 15 + 40);
    for (Element *e : {static_cast<Element *>(ui().pathFrame()), static_cast<Element *>(ui().browseButton()),
                       static_cast<Element *>(ui().pathEdit()), static_cast<Element *>(ui().installButton()),
                       static_cast<Element *>(ui().closeButton())})
        EXPECT_TRUE(e->flags.visible);
    EXPECT_FALSE(ui().keepButton()->flags.visible);

    // The edit control exists once the path field has been shown and is owned by the setup window.
    // The uninstall test finds none when the field never showed.
    EditWindow *edit = ui().pathEdit()->editWindow();
    ASSERT_NE(edit, nullptr);
    HWND control = edit->handle();
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(IsWindowVisible(control));
    EXPECT_EQ(GetWindow(control, GW_OWNER), window->handle());
    // The control's typing limit is 260 characters. The next test sets longer text through
    // setText.
    EXPECT_EQ(SendMessageW(control, EM_GETLIMITTEXT, 0, 0), 260);
    EXPECT_FALSE(GetWindowLongW(control, GWL_STYLE) & (WS_BORDER | WS_DLGFRAME));
    EXPECT_EQ(ui().installPathText(), defaultInstallDirectory());

    // The control must sit at client (45, 297) with size 265 x 16, the path field's rectangle
    // 45..310 by 297..313. It is checked in screen coordinates.
    auto expectControlAt = [&](const char *when) {
        RECT r = {};
        GetWindowRect(control, &r);
        const POINT corner = screen(45, 297);
        EXPECT_EQ(r.left, corner.x) << when;
        EXPECT_EQ(r.top, corner.y) << when;
        EXPECT_EQ(r.right - r.left, 265) << when;
        EXPECT_EQ(r.bottom - r.top, 16) << when;
    };
    expectControlAt("shown");
    // The window is moved with SetWindowPos, bypassing LayeredWindow, and the control must still
    // follow. pump lets any posted repositioning run.
    SetWindowPos(window->handle(), nullptr, 37, 61, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    pump(50);
    expectControlAt("after a move");
    window->setRect(RECT{101, 99, 101 + 493, 99 + 348});
    pump(50);
    expectControlAt("after setRect");

    // Colours for the control come from the first edit field.
    {
        // Sends the setup window the colour query an edit control's owner receives. The window
        // sets white text on charcoal in the DC and returns a nonzero brush.
        WindowDc dc(control);
        const LRESULT brush =
            SendMessageW(window->handle(), WM_CTLCOLOREDIT, WPARAM(dc.get()), LPARAM(control));
        EXPECT_NE(brush, 0);
        EXPECT_EQ(GetTextColor(dc.get()), COLORREF(0xFFFFFF));
        EXPECT_EQ(GetBkColor(dc.get()), COLORREF(0x302B28));
    }

    // The progress page hides the path field, which takes its control with it, and the minimize
    // button replaces the close button.
    ui().showProgressPage(SetupWindow::Page::Install);
    EXPECT_FALSE(IsWindowVisible(control)) << "hiding the field hides its control";
    EXPECT_FALSE(ui().pathFrame()->flags.visible);
    EXPECT_FALSE(ui().closeButton()->flags.visible);
    EXPECT_TRUE(ui().minimizeButton()->flags.visible);
    EXPECT_TRUE(ui().progressTrack()->flags.visible);
    EXPECT_TRUE(ui().progressFill()->flags.visible);
    EXPECT_TRUE(ui().statusLabel()->flags.visible);
    EXPECT_TRUE(ui().percentLabel()->flags.visible);
    EXPECT_TRUE(ui().slogan()->flags.visible);
}

TEST_F(SetupWindowTest, PathTextBeyondTheTypingLimitAndFromAnotherThread)
{
    ui().showInstallPage();
    // This path is 303 characters, beyond the control's 260-character typing limit, yet
    // installPathText still returns all of it.
    const QString longPath = QStringLiteral("C:\\") + QString(300, QLatin1Char('a'));
    ui().pathEdit()->setText(longPath);
    EXPECT_EQ(ui().installPathText(), longPath);

    ui().pathEdit()->setText(QStringLiteral("E:\\游戏\\tarvik\\zindle"));
    std::atomic<bool> done{false};
    QString read;
    // The worker reads the path while the main thread keeps dispatching messages, so a read that
    // needs the window's thread can finish. join runs only after done is set.
    std::thread worker([&] {
        read = ui().installPathText();
        done = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_EQ(read, QStringLiteral("E:\\游戏\\tarvik\\zindle"));
}

TEST_F(SetupWindowTest, AltF4InThePathFieldClosesTheWindow)
{
    ui().showInstallPage();
    HWND control = ui().pathEdit()->editWindow()->handle();
    ASSERT_NE(control, nullptr);
    // SC_CLOSE sent to the edit control must reach the setup window's closeRequested. pumpUntil
    // allows for it to arrive as a posted message. The control survives because App hides the
    // window rather than destroying it.
    SendMessageW(control, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(pumpUntil([&] { return app.closes == 1; }, 2000));
    EXPECT_TRUE(IsWindow(control));
    // Other system commands stay with the control.
    SendMessageW(control, WM_SYSCOMMAND, SC_KEYMENU, 0);
    pump(50);
    EXPECT_EQ(app.closes, 1);
}

TEST_F(SetupWindowTest, UninstallPageShowsTheTwoLineSloganAndItsButtons)
{
    ui().showUninstallPage();
    wchar_t title[64] = {};
    GetWindowTextW(window->handle(), title, 64);
    EXPECT_EQ(QString::fromWCharArray(title), QStringLiteral("卸载Zindle"));
    // The slogan takes the uninstall picture's size, 188 x 39, at the same corner (18, 155).
    const RECT slogan = ui().slogan()->rect();
    EXPECT_EQ(slogan.left, 18);
    EXPECT_EQ(slogan.top, 155);
    EXPECT_EQ(slogan.right, 18 + 188);
    EXPECT_EQ(slogan.bottom, 155 + 39);
    EXPECT_TRUE(ui().uninstallButton()->flags.visible);
    EXPECT_TRUE(ui().keepButton()->flags.visible);
    EXPECT_FALSE(ui().installButton()->flags.visible);
    EXPECT_EQ(ui().pathEdit()->editWindow(), nullptr) << "the path field never showed";

    ui().showProgressPage(SetupWindow::Page::Uninstall);
    EXPECT_FALSE(ui().uninstallButton()->flags.visible);
    EXPECT_FALSE(ui().keepButton()->flags.visible);
    EXPECT_TRUE(ui().minimizeButton()->flags.visible);
}

TEST_F(SetupWindowTest, PicturesAndTextsDragTheWindowButtonsDoNot)
{
    ui().showInstallPage();
    ui().setStatusText(QStringLiteral("检查版本"));
    // Points are in client coordinates. (470, 16) lies in the close button (465..477 by 11..23),
    // (400, 300) in the install button and (330, 300) in browse. (35, 292) lies on the path frame,
    // which drags the window like any other picture.
    struct
    {
        int x, y;
        LRESULT code;
    } cases[] = {
        {250, 200, HTCAPTION}, {60, 160, HTCAPTION}, {20, 20, HTCAPTION},  {35, 292, HTCAPTION},
        {3, 345, HTCAPTION},   {470, 16, HTCLIENT},  {400, 300, HTCLIENT}, {330, 300, HTCLIENT},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hitTestAt(c.x, c.y), c.code) << c.x << "," << c.y;
    // After the page switch, (400, 300) reaches the background because the install button is now
    // hidden.
    ui().showProgressPage(SetupWindow::Page::Install);
    EXPECT_EQ(hitTestAt(100, 317), HTCAPTION); // the bar
    EXPECT_EQ(hitTestAt(35, 300), HTCAPTION);  // the status text
    EXPECT_EQ(hitTestAt(400, 300), HTCAPTION); // the install button is gone
    EXPECT_EQ(hitTestAt(470, 16), HTCLIENT);   // the minimize button
}

TEST_F(SetupWindowTest, ProgressSetsTheBarAndThePercentage)
{
    ui().showInstallPage();
    ui().showProgressPage(SetupWindow::Page::Install);
    // The widths are progressBarWidth for a track 433 wide. Every percentage equals width * 100 /
    // 433 truncated: 216 gives 49, 432 gives 99, 325 gives 75 and 346 gives 79.
    struct
    {
        float fraction;
        int width;
        const char *percent;
    } cases[] = {{0.0f, 432, "99%"},   {0.001f, 432, "99%"}, {0.5f, 216, "49%"}, {1.0f, 432, "99%"},
                 {-0.25f, 325, "75%"}, {-1.0f, 0, "0%"},     {0.8f, 346, "79%"}};
    for (const auto &c : cases) {
        ui().setProgress(c.fraction);
        const RECT r = ui().progressFill()->rect();
        EXPECT_EQ(r.left, 30) << c.fraction;
        EXPECT_EQ(r.top, 316) << c.fraction;
        EXPECT_EQ(r.right, 30 + c.width) << c.fraction;
        EXPECT_EQ(r.bottom, 319) << c.fraction;
        EXPECT_EQ(ui().percentLabel()->text(), QString::fromLatin1(c.percent)) << c.fraction;
    }
    ui().setProgress(0.5f);
    // These are bgra(0, 148, 242, 255) and bgra(109, 103, 99, 255), the fill and track colours. At
    // 0.5 the fill spans 216 columns from x 30, so x 245 is orange and x 246 shows the track.
    const uint32_t orange = 0xFFF29400, grey = 0xFF63676D;
    EXPECT_EQ(pixel(30, 317), orange);
    EXPECT_EQ(pixel(30 + 215, 317), orange);
    EXPECT_EQ(pixel(30 + 216, 317), grey);
    EXPECT_EQ(ui().percentLabel()->rect().left, 444);

    // The status label stays anchored at (30, 295) and widens with its text.
    ui().setStatusText(QStringLiteral("开始下载"));
    EXPECT_EQ(ui().statusLabel()->rect().left, 30);
    EXPECT_EQ(ui().statusLabel()->rect().top, 295);
    EXPECT_GT(ui().statusLabel()->rect().right, 30 + 20);
}

TEST_F(SetupWindowTest, ClicksAreReportedAndTheMinimizeButtonMinimizes)
{
    ui().showInstallPage();
    click(ui().installButton());
    click(ui().closeButton());
    // The background is no control, so its click is reported as OtherElement.
    click(ui().background());
    ui().showProgressPage(SetupWindow::Page::Install);
    // The minimize button is visible only on the progress page, and clicking it must iconify the
    // window.
    click(ui().minimizeButton());
    EXPECT_EQ(app.clicks, (std::vector<SetupWindow::Control>{
                              SetupWindow::Control::InstallButton, SetupWindow::Control::CloseButton,
                              SetupWindow::Control::OtherElement, SetupWindow::Control::MinimizeButton}));
    EXPECT_TRUE(IsIconic(window->handle()));
    EXPECT_EQ(ui().controlOf(nullptr), SetupWindow::Control::None);
    EXPECT_EQ(ui().controlOf(ui().keepButton()), SetupWindow::Control::KeepButton);
    EXPECT_EQ(ui().controlOf(ui().uninstallButton()), SetupWindow::Control::UninstallButton);
}

// If the text ends in the install folder pair, compared case-sensitively, browsing starts at the
// folder above the pair; a drive root keeps its backslash. Otherwise browsing starts at the text
// itself. Forward slashes and doubled separators come back as single backslashes.
TEST(SetupWindowFolders, BrowseStartsAboveTheInstallFolderPair)
{
    struct
    {
        const char *text;
        const char *start;
    } cases[] = {
        {"C:\\Games\\tarvik\\zindle", "C:\\Games"},
        {"C:\\Games\\Tarvik\\Zindle", "C:\\Games\\Tarvik\\Zindle"}, // compared case-sensitively
        {"C:\\Games\\other", "C:\\Games\\other"},
        {"D:\\tarvik\\zindle", "D:\\"},
        {"C:/Games//tarvik/zindle", "C:\\Games"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SetupWindow::browseStartFolder(QString::fromLatin1(c.text)), QString::fromLatin1(c.start))
            << c.text;
}

// The pair is appended after exactly one separator, so a trailing backslash is not doubled. It is
// appended even when the chosen folder already ends with the pair.
TEST(SetupWindowFolders, AChosenFolderGetsTheInstallFolderPair)
{
    struct
    {
        const char *chosen;
        const char *path;
    } cases[] = {
        {"D:\\", "D:\\tarvik\\zindle"},
        {"C:\\Games", "C:\\Games\\tarvik\\zindle"},
        {"C:\\Games\\", "C:\\Games\\tarvik\\zindle"},
        {"C:\\Games\\tarvik\\zindle", "C:\\Games\\tarvik\\zindle\\tarvik\\zindle"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SetupWindow::pathForChosenFolder(QString::fromLatin1(c.chosen)),
                  QString::fromLatin1(c.path))
            << c.chosen;
}

// A direct call with wParam 0 returns true but leaves the path alone, even though a folder string
// is passed.
TEST_F(SetupWindowTest, PickerAnswerSetsThePathOnlyWhenAFolderWasChosen)
{
    ui().showInstallPage();
    const QString before = ui().installPathText();
    const wchar_t chosen[] = L"D:\\";
    EXPECT_TRUE(ui().handlePickerAnswer(0, LPARAM(chosen)));
    EXPECT_EQ(ui().installPathText(), before);
    // Through the window, as the picker sends it: a chosen folder is not reported handled.
    EXPECT_EQ(SendMessageW(window->handle(), FolderPickedMessage, 1, LPARAM(chosen)), 0);
    EXPECT_EQ(ui().installPathText(), QStringLiteral("D:\\tarvik\\zindle"));
}

// These are globals because a thread timer's callback receives no context argument.
HWND foundDialog = nullptr;
bool ownerWasDisabled = false;

// An EnumThreadWindows callback. "#32770" is the class of standard dialog boxes. The first visible
// one is recorded, along with whether the owner was disabled at that moment, and returning FALSE
// stops the enumeration.
BOOL CALLBACK findDialog(HWND window, LPARAM owner)
{
    wchar_t name[32] = {};
    GetClassNameW(window, name, 32);
    if (IsWindowVisible(window) && wcscmp(name, L"#32770") == 0) {
        foundDialog = window;
        ownerWasDisabled = !IsWindowEnabled(HWND(owner));
        return FALSE;
    }
    return TRUE;
}

HWND setupWindowHandle = nullptr;

// This timer has no window, so it fires from whichever loop dispatches this thread's messages,
// including the dialog's modal loop. Each tick searches for the dialog; once it is found, the
// timer kills itself and posts an IDCANCEL click.
void CALLBACK cancelDialog(HWND, UINT, UINT_PTR timer, DWORD)
{
    EnumThreadWindows(GetCurrentThreadId(), findDialog, LPARAM(setupWindowHandle));
    if (foundDialog) {
        KillTimer(nullptr, timer);
        PostMessageW(foundDialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
}

TEST_F(SetupWindowTest, BrowseOpensTheFolderPickerAndCancellingKeepsThePath)
{
    ui().showInstallPage();
    ui().pathEdit()->setText(QStringLiteral("C:\\windows\\tarvik\\zindle"));
    setupWindowHandle = window->handle();
    foundDialog = nullptr;
    ownerWasDisabled = false;
    // Started before the click with a 200 ms period, so it is already running when the dialog
    // appears.
    const UINT_PTR timer = SetTimer(nullptr, 0, 200, cancelDialog);
    click(ui().browseButton());
    ASSERT_EQ(app.clicks, std::vector<SetupWindow::Control>{SetupWindow::Control::BrowseButton});
    EXPECT_TRUE(app.answers.empty()) << "the click returns before the picker answers";
    // Waits up to a minute for the picker's answer, which arrives as user message code 1.
    const bool answered = pumpUntil([&] { return !app.answers.empty(); }, 60000);
    // Killed here as well, in case no dialog was ever found and the timer is still running.
    KillTimer(nullptr, timer);
    ASSERT_TRUE(answered);
    EXPECT_NE(foundDialog, nullptr) << "the dialog was shown";
    EXPECT_TRUE(ownerWasDisabled) << "the dialog is modal to the setup window";
    // 0 is the cancelled answer, so the path stays as it was set before browsing.
    EXPECT_EQ(app.answers, std::vector<WPARAM>{0});
    EXPECT_EQ(ui().installPathText(), QStringLiteral("C:\\windows\\tarvik\\zindle"));
    // The setup window must be enabled again once the picker has closed.
    EXPECT_TRUE(IsWindowEnabled(window->handle()));
}

} // namespace
