// The edit field: the one element backed by a native control, a popup "Edit" window kept over
// the layered window (it never paints into the canvas).
#pragma once

#include "platform/handles.h"
#include "ui/element.h"
#include "ui/window.h"

#include <QString>

#include <memory>

namespace Zindle {

// A popup "Edit" control owned by a window; Alt+F4 typed in it closes the owner.
class EditWindow : public Window
{
public:
    // rect is in the owner's client coordinates. When the control cannot be made the object
    // has a null handle and every later call does nothing.
    EditWindow(const RECT &rect, HWND owner);
    ~EditWindow() override;

    bool onSysCommand(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result) override;
};

class EditField : public Element
{
public:
    // Hidden, hit-testable, with the text; the control appears on the first render that shows
    // the field.
    EditField(const QString &text, int x, int y, int width, int height);
    ~EditField() override;

    void draw(Painter &painter, ElementState state) override;
    bool takesMessages() const override;
    bool messageHook(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result) override;
    void stateChanged() override;

    // The control's text when the control exists (the stored copy is refreshed), else the
    // stored text. May be called from another thread of the process while the control's
    // thread runs its message loop.
    QString text();
    void setText(const QString &text);
    void setTextColour(COLORREF colour);
    void setBackgroundColour(COLORREF colour);
    COLORREF textColour() const { return textColour_; }
    COLORREF backgroundColour() const { return backgroundColour_; }
    // The control, or nullptr before the first render that shows the field.
    EditWindow *editWindow() const { return edit_.get(); }

private:
    std::unique_ptr<EditWindow> edit_;
    QString text_;
    COLORREF textColour_ = 0;
    COLORREF backgroundColour_ = 0xFFFFFF;
    UniqueBrush backgroundBrush_; // empty: the stock white brush
    bool creating_ = false;
};

} // namespace Zindle
