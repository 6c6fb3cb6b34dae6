// The pictures the program carries: LZMA-alone streams of 32-bit bottom-up BMP files with
// straight alpha, in the executable's read-only data, and the loader that turns one into a
// premultiplied Bitmap.
#pragma once

#ifndef ZINDLE_PRIVATE_UI
#error "ui/pictures_p.h is private to ui/ (see ui/layer.rules)"
#endif

#include "ui/bitmap.h"

namespace Zindle {

struct EmbeddedPicture
{
    const unsigned char *data;
    unsigned length;
};

namespace EmbeddedPictures {
extern const EmbeddedPicture background;
extern const EmbeddedPicture installSlogan;
extern const EmbeddedPicture uninstallSlogan;
extern const EmbeddedPicture track;
extern const EmbeddedPicture fill;
extern const EmbeddedPicture minimize;
extern const EmbeddedPicture minimizeHover;
extern const EmbeddedPicture close;
extern const EmbeddedPicture closeHover;
extern const EmbeddedPicture pathFrame;
extern const EmbeddedPicture browse;
extern const EmbeddedPicture install;
extern const EmbeddedPicture installHover;
extern const EmbeddedPicture installPressed;
extern const EmbeddedPicture keep;
extern const EmbeddedPicture keepHover;
extern const EmbeddedPicture keepPressed;
extern const EmbeddedPicture uninstall;
} // namespace EmbeddedPictures

// Decompresses the block, premultiplies colour by alpha and copies the pixels into an owned
// bitmap. An empty bitmap (0 x 0) when the block does not decode to a 32-bit BI_RGB bottom-up
// BMP whose pixels are all there.
BitmapRef loadPicture(const unsigned char *block, unsigned length);
inline BitmapRef loadPicture(const EmbeddedPicture &picture)
{
    return loadPicture(picture.data, picture.length);
}

} // namespace Zindle
