// The setup window: a 493 x 348 frameless layered window drawn from the embedded pictures and
// GDI text, with its install, uninstall and progress pages. The setup application owns the
// LayeredWindow and is its listener; it calls build() from created() and routes clicks and
// the folder picker's answer through handleClick() and handlePickerAnswer().
#pragma once

#include "ui/edit_field.h"
#include "ui/layered_window.h"
#include "ui/widgets.h"

#include <QString>

namespace Zindle {

class SetupWindow
{
public:
    // The elements the application tells apart in clicked().
    enum class Control
    {
        None,
        CloseButton,
        MinimizeButton,
        InstallButton,
        UninstallButton,
        KeepButton,
        BrowseButton,
        OtherElement,
    };

    // The page a run opens with, which the progress page later takes the place of: the install
    // page, the uninstall page, or none (a run without a visible page, such as an update).
    enum class Page
    {
        None,
        Install,
        Uninstall,
    };

    // The window's size in pixels.
    static const int Width = 493;
    static const int Height = 348;

    SetupWindow() = default;
    SetupWindow(const SetupWindow &) = delete;
    SetupWindow &operator=(const SetupWindow &) = delete;

    // Makes the fifteen elements, hands them to window, creates the native window hidden and
    // centres it on the work area. Call once, from the listener's created(window). False when
    // the native window could not be made (the elements are set all the same).
    bool build(LayeredWindow *window);

    // Title "安装Zindle", the path box, the browse and install buttons; shows the window.
    void showInstallPage();
    // Title "卸载Zindle", the two-line slogan, the uninstall and keep buttons; shows the window.
    void showUninstallPage();
    // Hides the controls of the page the run opened with (none for Page::None) and the close
    // button; shows the bar, the status line, the percentage and the minimize button.
    void showProgressPage(Page openedWith);
    void setStatusText(const QString &text);
    // Bar width and percentage for a fraction of the whole job (nominally 0 to 1; zero and
    // negative values count back from the full bar).
    void setProgress(float fraction);
    // The text of the path box, read from its control when it exists. Callable from the worker
    // thread while the window thread runs its message loop.
    QString installPathText();

    // Which control an element of this window is.
    Control controlOf(const Element *element) const;
    // Does the window's own part of a click: minimizes for the minimize button, opens the folder
    // picker for the browse button. Returns the control so the application can do the rest.
    Control handleClick(Element *element);
    // The folder picker's answer (listener userMessage code 1). Returns the "handled" flag:
    // true for a cancelled pick, false after taking a chosen folder.
    bool handlePickerAnswer(WPARAM wParam, LPARAM lParam);
    // The folder the browse button opens the picker at, for a path text.
    static QString browseStartFolder(const QString &pathText);
    // The path text for a folder chosen in the picker.
    static QString pathForChosenFolder(const QString &chosen);

    LayeredWindow *window() const { return window_; }
    ImageElement *background() const { return background_; }
    ImageElement *slogan() const { return slogan_; }
    ImageElement *progressTrack() const { return progressTrack_; }
    ImageElement *progressFill() const { return progressFill_; }
    Button *minimizeButton() const { return minimizeButton_; }
    Button *closeButton() const { return closeButton_; }
    TextLabel *titleLabel() const { return titleLabel_; }
    TextLabel *statusLabel() const { return statusLabel_; }
    TextLabel *percentLabel() const { return percentLabel_; }
    ImageElement *pathFrame() const { return pathFrame_; }
    EditField *pathEdit() const { return pathEdit_; }
    Button *browseButton() const { return browseButton_; }
    Button *installButton() const { return installButton_; }
    Button *keepButton() const { return keepButton_; }
    Button *uninstallButton() const { return uninstallButton_; }

private:
    void setTitle(const QString &title);

    LayeredWindow *window_ = nullptr;
    BitmapRef uninstallSloganPicture_;
    int fillWidth_ = 433;
    ImageElement *background_ = nullptr;
    ImageElement *slogan_ = nullptr;
    ImageElement *progressTrack_ = nullptr;
    ImageElement *progressFill_ = nullptr;
    Button *minimizeButton_ = nullptr;
    Button *closeButton_ = nullptr;
    TextLabel *titleLabel_ = nullptr;
    TextLabel *statusLabel_ = nullptr;
    TextLabel *percentLabel_ = nullptr;
    ImageElement *pathFrame_ = nullptr;
    EditField *pathEdit_ = nullptr;
    Button *browseButton_ = nullptr;
    Button *installButton_ = nullptr;
    Button *keepButton_ = nullptr;
    Button *uninstallButton_ = nullptr;
};

// The bar width for a fraction of a fill picture W pixels wide: p = W x fraction truncated;
// p when positive, else p + W; at most W - 1.
int progressBarWidth(float fraction, int fillWidth);

} // namespace Zindle
