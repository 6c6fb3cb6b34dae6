// Element: the base of everything a LayeredWindow draws (pictures, buttons, labels, the edit
// field), with its picture, its rectangle in the owner's client area and its flags.
#pragma once

#include "ui/bitmap.h"

#include <windows.h>

namespace Zindle {

class LayeredWindow;
class Painter;

// Flag word of an element. hitCode is what the window answers to WM_NCHITTEST over the
// element; it is signed so that HTTRANSPARENT (-1) and HTERROR (-2) fit.
struct ElementFlags
{
    unsigned hitTestable : 1;
    unsigned visible : 1;
    unsigned showsHover : 1;
    unsigned showsPressed : 1;
    signed hitCode : 7;
};

// The look an element is drawn in.
enum class ElementState : int
{
    Normal = 0,
    Hover = 1,
    Pressed = 2,
};

class Element
{
public:
    // A new element: hit-testable, visible, hit code HTCAPTION, no owner, an empty picture and
    // an empty rectangle.
    Element();
    Element(const Element &) = delete;
    Element &operator=(const Element &) = delete;
    virtual ~Element();

    // Draws the element in the given state; the base draws its picture into its rectangle.
    virtual void draw(Painter &painter, ElementState state);
    // True for elements backed by a native control.
    virtual bool takesMessages() const;
    // Offered some of the owner's messages; true when handled (result then holds the answer).
    virtual bool messageHook(UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result);
    // Called when the visibility changed; the base renders the owner.
    virtual void stateChanged();

    void setVisible(bool visible);
    bool isVisible() const { return flags.visible; }
    // Stores the rectangle and renders the owner.
    void setRect(const RECT &rect);
    const RECT &rect() const { return rect_; }
    // Keeps the top-left corner and sets the size, then setRect.
    void resize(int width, int height);
    // Replaces the picture and renders the owner.
    void setImage(const BitmapRef &image);
    const BitmapRef &image() const { return image_; }
    // Resizes to the picture's size and renders the owner.
    void fitToImage();
    bool contains(int x, int y) const;

    LayeredWindow *owner() const { return owner_; }
    void setOwner(LayeredWindow *owner) { owner_ = owner; }

    ElementFlags flags;

protected:
    void renderOwner();

private:
    LayeredWindow *owner_ = nullptr;
    BitmapRef image_;
    RECT rect_ = {0, 0, 0, 0};
};

} // namespace Zindle
