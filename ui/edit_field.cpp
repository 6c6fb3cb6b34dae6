// EditField and its popup "Edit" control.
#include "ui/edit_field.h"

#include "ui/layered_window.h"

#include <vector>

namespace Zindle {

namespace {

// One font for every edit control of the process, made on first use and kept.
HFONT editFont()
{
    // The static lambda runs once. When the metrics query or font creation fails, the stock GUI
    // font is used instead, and the font is never deleted.
    static HFONT font = [] {
        NONCLIENTMETRICSW metrics = {};
        metrics.cbSize = sizeof metrics;
        if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0))
            return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        HFONT made = CreateFontIndirectW(&metrics.lfMessageFont);
        return made ? made : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }();
    return font;
}

void setControlText(HWND control, const QString &text)
{
    // utf16() gives a UTF-16 buffer, which matches wchar_t on Windows.
    SetWindowTextW(control, reinterpret_cast<const wchar_t *>(text.utf16()));
}

} // namespace

EditWindow::EditWindow(const RECT &rect, HWND owner)
{
    RECT screen = rect;
    // rect is in the owner's client coordinates, but a popup is placed in screen coordinates, so
    // both corners are mapped.
    MapWindowPoints(owner, nullptr, reinterpret_cast<POINT *>(&screen), 2);
    HWND control = CreateWindowExW(0, L"Edit", L"", WS_POPUP | ES_AUTOHSCROLL, screen.left, screen.top,
                                   screen.right - screen.left, screen.bottom - screen.top, owner, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    // On failure nothing is attached, so handle() stays empty, and callers check it before use.
    if (!control)
        return;
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(editFont()), TRUE);
    SetWindowLongW(control, GWL_STYLE, GetWindowLongW(control, GWL_STYLE) & LONG(0xFF3FFFFF));
    // Attaching the control routes its messages through Window dispatch, which is how onSysCommand
    // is reached.
    nativeWindow().attach(control);
}

EditWindow::~EditWindow()
{
    if (HWND control = handle())
        DestroyWindow(control);
}

bool EditWindow::onSysCommand(UINT, WPARAM wParam, LPARAM lParam, LRESULT &)
{
    // The low four bits of a system command are masked off before the comparison. Commands other
    // than close are left to default handling.
    if ((wParam & 0xFFF0) != SC_CLOSE)
        return false;
    // A close request on the popup is posted to its owner, so the owning window closes rather than
    // just the edit control.
    PostMessageW(GetParent(handle()), WM_SYSCOMMAND, SC_CLOSE, lParam);
    return true;
}

EditField::EditField(const QString &text, int x, int y, int width, int height)
{
    flags.hitTestable = 1;
    flags.showsHover = 0;
    flags.showsPressed = 0;
    // The element hit-tests as caption. It starts hidden, and its control is made on the first
    // draw that has an owner.
    flags.hitCode = HTCAPTION;
    setText(text);
    setRect(RECT{x, y, x + width, y + height});
    setVisible(false);
}

EditField::~EditField()
{
    // The control is destroyed here, before the other members go.
    edit_.reset();
}

void EditField::draw(Painter &, ElementState)
{
    // The control is made only once, and only when an owner exists. creating_ blocks re-entry
    // while it is being made.
    if (edit_ || creating_ || !owner())
        return;
    // Making the control may send the owner messages that render again: make it once.
    creating_ = true;
    edit_ = std::make_unique<EditWindow>(rect(), owner()->handle());
    creating_ = false;
    if (HWND control = edit_->handle()) {
        // Limits the control to 260 characters.
        SendMessageW(control, EM_LIMITTEXT, 260, 0);
        setControlText(control, text_);
        edit_->show();
    }
}

bool EditField::takesMessages() const
{
    return true;
}

void EditField::stateChanged()
{
    // Keeps the control's visibility matching flags.visible, then re-renders the owner.
    if (edit_ && edit_->handle()) {
        if (flags.visible)
            edit_->show();
        else
            edit_->hide();
    }
    renderOwner();
}

bool EditField::messageHook(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result)
{
    if (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORSTATIC) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, textColour_);
        SetBkColor(dc, backgroundColour_);
        // Answers the control's colour request with the chosen colours. The white stock brush is
        // used until a background colour has been set.
        result = backgroundBrush_ ? reinterpret_cast<LRESULT>(backgroundBrush_.get())
                                  : reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
        return true;
    }
    if (message == WM_WINDOWPOSCHANGED && owner()) {
        const auto *pos = reinterpret_cast<const WINDOWPOS *>(lParam);
        // The handler stops when the owner neither resized nor moved, or only moved with no
        // control yet. Otherwise the popup, which does not follow its owner, is moved to the
        // field's rectangle in screen coordinates.
        if ((pos->flags & SWP_NOSIZE) && ((pos->flags & SWP_NOMOVE) || !edit_))
            return false;
        if (edit_ && edit_->handle()) {
            RECT screen = rect();
            MapWindowPoints(owner()->handle(), nullptr, reinterpret_cast<POINT *>(&screen), 2);
            edit_->setRect(screen);
        }
    }
    // Returns false, so the owner's own handling of the message still runs.
    return false;
}

QString EditField::text()
{
    if (edit_ && edit_->handle()) {
        const int length = GetWindowTextLengthW(edit_->handle());
        // The buffer leaves room for the terminator that GetWindowTextW counts in its size.
        std::vector<wchar_t> buffer(size_t(length) + 1, L'\0');
        GetWindowTextW(edit_->handle(), buffer.data(), length + 1);
        // The text is cached so that text() still answers after the control is gone.
        text_ = QString::fromWCharArray(buffer.data());
    }
    return text_;
}

void EditField::setText(const QString &text)
{
    text_ = text;
    if (edit_ && edit_->handle())
        setControlText(edit_->handle(), text_);
}

void EditField::setTextColour(COLORREF colour)
{
    if (colour == textColour_)
        return;
    textColour_ = colour;
    if (edit_ && edit_->handle())
        InvalidateRect(edit_->handle(), nullptr, TRUE);
}

void EditField::setBackgroundColour(COLORREF colour)
{
    if (colour == backgroundColour_)
        return;
    backgroundColour_ = colour;
    // Makes a brush of the new colour for later WM_CTLCOLOR answers, then invalidates the control
    // so it repaints.
    backgroundBrush_.reset(CreateSolidBrush(colour));
    if (edit_ && edit_->handle())
        InvalidateRect(edit_->handle(), nullptr, TRUE);
}

} // namespace Zindle
