// The setup window's layout, pages, progress display and folder choice.
#include "ui/setup_window.h"

#include "platform/locations.h"
#include "ui/folder_picker_p.h"
#include "ui/pictures_p.h"

#include <QDir>

#include <algorithm>

namespace Zindle {

namespace {

const QString InstallTitle = QStringLiteral("安装Zindle");
const QString UninstallTitle = QStringLiteral("卸载Zindle");
const COLORREF PathTextColour = 0xFFFFFF;
const COLORREF PathBackgroundColour = 0x302B28; // RGB(40, 43, 48), the inside of the path frame

// The list takes ownership; the returned raw pointer stays valid while the window owns the list.
template <typename T> T *add(ElementList &list, T *element)
{
    list.emplace_back(element);
    return element;
}

} // namespace

int progressBarWidth(float fraction, int fillWidth)
{
    const float scaled = float(fillWidth) * fraction;
    const int p = int(scaled); // truncated toward zero
    const int v = p > 0 ? p : p + fillWidth;
    // The result is at most fillWidth - 1.
    return std::min(v, fillWidth - 1);
}

bool SetupWindow::build(LayeredWindow *window)
{
    using namespace EmbeddedPictures;
    window_ = window;
    const BitmapRef hoverClose = loadPicture(closeHover);
    const BitmapRef hoverMinimize = loadPicture(minimizeHover);
    const BitmapRef browsePicture = loadPicture(browse);
    const BitmapRef uninstallPicture = loadPicture(uninstall);
    const BitmapRef fillPicture = loadPicture(fill);
    uninstallSloganPicture_ = loadPicture(uninstallSlogan);
    // 433 stands in when the fill picture failed to decode to a width, which also keeps the
    // division in setProgress off zero.
    fillWidth_ = fillPicture.width() > 0 ? fillPicture.width() : 433;

    ElementList list;
    // List order is drawing order and reverse hit order: the background goes first, beneath
    // everything added after it.
    background_ = add(list, new ImageElement(loadPicture(EmbeddedPictures::background), 0, 0, true));
    slogan_ = add(list, new ImageElement(loadPicture(installSlogan), 18, 155, true));
    progressTrack_ = add(list, new ImageElement(loadPicture(track), 30, 316, false));
    progressFill_ = add(list, new ImageElement(fillPicture, 30, 316, false));
    // Minimize and close share one spot at 465, 11; the pages decide which one is visible.
    minimizeButton_ =
        add(list, new Button(loadPicture(minimize), hoverMinimize, hoverMinimize, 465, 11, 12, 12, false));
    closeButton_ = add(list, new Button(loadPicture(close), hoverClose, hoverClose, 465, 11, 12, 12, true));
    titleLabel_ = add(list, new TextLabel(true, 15, 15));
    statusLabel_ = add(list, new TextLabel(false, 30, 295));
    percentLabel_ = add(list, new TextLabel(false, 444, 295));
    pathFrame_ = add(list, new ImageElement(loadPicture(EmbeddedPictures::pathFrame), 31, 289, false));
    pathEdit_ = add(list, new EditField(defaultInstallDirectory(), 45, 297, 265, 16));
    pathEdit_->setTextColour(PathTextColour);
    pathEdit_->setBackgroundColour(PathBackgroundColour);
    browseButton_ =
        add(list, new Button(browsePicture, browsePicture, browsePicture, 310, 289, 58, 30, false));
    installButton_ = add(list, new Button(loadPicture(install), loadPicture(installHover),
                                          loadPicture(installPressed), 378, 289, 86, 30, false));
    keepButton_ = add(list, new Button(loadPicture(keep), loadPicture(keepHover), loadPicture(keepPressed),
                                       118, 300, 86, 30, false));
    uninstallButton_ =
        add(list, new Button(uninstallPicture, uninstallPicture, uninstallPicture, 16, 300, 86, 30, false));

    const RECT stored = window_->rectangle();
    // Keeps the stored top-left corner and sets the size to Width by Height.
    window_->setRect(RECT{stored.left, stored.top, stored.left + Width, stored.top + Height});
    // Before the first size message this render draws nothing.
    window_->setElements(std::move(list));
    window_->hide();
    window_->centre();
    const RECT fillRect = progressFill_->rect();
    // The fill is cut to 1 pixel wide until the first setProgress.
    progressFill_->setRect(RECT{fillRect.left, fillRect.top, fillRect.left + 1, fillRect.bottom});
    // True only when the native window exists.
    return window_->handle() != nullptr;
}

void SetupWindow::setTitle(const QString &title)
{
    window_->create();
    // Works because QString's UTF-16 units match wchar_t on Windows; the text also names the
    // window outside the canvas.
    SetWindowTextW(window_->handle(), reinterpret_cast<const wchar_t *>(title.utf16()));
    titleLabel_->setText(title);
}

void SetupWindow::showInstallPage()
{
    setTitle(InstallTitle);
    pathFrame_->setVisible(true);
    browseButton_->setVisible(true);
    pathEdit_->setVisible(true);
    installButton_->setVisible(true);
    window_->render();
    // Rendered before showing, so the first frame on screen is complete.
    window_->show();
}

void SetupWindow::showUninstallPage()
{
    setTitle(UninstallTitle);
    // The uninstall slogan replaces the install one and the element takes its size.
    slogan_->setImage(uninstallSloganPicture_);
    slogan_->fitToImage();
    uninstallButton_->setVisible(true);
    keepButton_->setVisible(true);
    window_->render();
    window_->show();
}

// openedWith picks which page's controls to hide; each visibility change renders the window
// itself, so no render or show follows.
void SetupWindow::showProgressPage(Page openedWith)
{
    if (openedWith == Page::Install) {
        pathFrame_->setVisible(false);
        browseButton_->setVisible(false);
        pathEdit_->setVisible(false);
        installButton_->setVisible(false);
    } else if (openedWith == Page::Uninstall) {
        uninstallButton_->setVisible(false);
        keepButton_->setVisible(false);
    }
    progressTrack_->setVisible(true);
    progressFill_->setVisible(true);
    statusLabel_->setVisible(true);
    percentLabel_->setVisible(true);
    minimizeButton_->setVisible(true);
    // Close is hidden while work runs; minimize takes its spot.
    closeButton_->setVisible(false);
}

void SetupWindow::setStatusText(const QString &text)
{
    statusLabel_->setText(text);
}

void SetupWindow::setProgress(float fraction)
{
    const int width = progressBarWidth(fraction, fillWidth_);
    // The fill stays at x 30 and 3 pixels tall (316 to 319); only its width follows the fraction.
    progressFill_->setRect(RECT{30, 316, 30 + width, 319});
    // The percentage is worked from the drawn width so it matches the bar: width 216 of 433 shows
    // 49%.
    percentLabel_->setText(QStringLiteral("%1%").arg(width * 100 / fillWidth_));
}

QString SetupWindow::installPathText()
{
    // Before build there is no field and the text is empty.
    return pathEdit_ ? pathEdit_->text() : QString();
}

SetupWindow::Control SetupWindow::controlOf(const Element *element) const
{
    if (!element)
        return Control::None;
    if (element == closeButton_)
        return Control::CloseButton;
    if (element == minimizeButton_)
        return Control::MinimizeButton;
    if (element == installButton_)
        return Control::InstallButton;
    if (element == uninstallButton_)
        return Control::UninstallButton;
    if (element == keepButton_)
        return Control::KeepButton;
    if (element == browseButton_)
        return Control::BrowseButton;
    // Null is a press over no element; any other element, such as the background or a label, is
    // OtherElement.
    return Control::OtherElement;
}

SetupWindow::Control SetupWindow::handleClick(Element *element)
{
    const Control control = controlOf(element);
    if (control == Control::MinimizeButton) {
        window_->create();
        // The native window is made first so that the handle is valid.
        ShowWindow(window_->handle(), SW_SHOWMINIMIZED);
    } else if (control == Control::BrowseButton) {
        const QString start = browseStartFolder(installPathText());
        // The result of pickFolder is not used; an answer, if any, arrives later as
        // FolderPickedMessage.
        pickFolder(window_->handle(), start.toStdWString());
    }
    return control;
}

QString SetupWindow::browseStartFolder(const QString &pathText)
{
    // absolutePath resolves a relative text against the current directory and uses '/'; a path
    // ending in InstallFolderSuffix has it cut so the dialog opens at the parent.
    QString folder = QDir(pathText).absolutePath();
    if (folder.endsWith(InstallFolderSuffix, Qt::CaseSensitive))
        folder.chop(InstallFolderSuffix.size());
    // A folder pair right under a drive root leaves "D:", which would mean the drive's current
    // directory: open the root itself.
    if (folder.size() == 2 && folder.at(1) == QLatin1Char(':'))
        folder += QLatin1Char('/');
    // The picker expects native separators.
    return QDir::toNativeSeparators(folder);
}

QString SetupWindow::pathForChosenFolder(const QString &chosen)
{
    // cleanPath removes doubled separators and . or .. parts left by joining the suffix to the
    // chosen folder.
    return QDir::toNativeSeparators(QDir::cleanPath(chosen + InstallFolderSuffix));
}

bool SetupWindow::handlePickerAnswer(WPARAM wParam, LPARAM lParam)
{
    // True when there is nothing to apply: no folder chosen, or no path given.
    if (wParam == 0 || !lParam)
        return true;
    // Copied at once, since the path is valid only while the picker's sent message is handled.
    const QString chosen = QString::fromWCharArray(reinterpret_cast<const wchar_t *>(lParam));
    pathEdit_->setText(pathForChosenFolder(chosen));
    return false;
}

} // namespace Zindle
