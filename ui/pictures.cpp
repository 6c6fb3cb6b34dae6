// Loading the embedded pictures: the decoding (codec/picture.h) made into a Bitmap.
#include "ui/pictures_p.h"

#include "codec/picture.h"

namespace Zindle {

BitmapRef loadPicture(const unsigned char *block, unsigned length)
{
    DecodedPicture picture;
    if (!decodePicture(block, length, &picture))
        return BitmapRef(new Bitmap(nullptr, false, 0, 0));
    return BitmapRef(new Bitmap(picture.pixels.constData(), true, picture.width, picture.height));
}

} // namespace Zindle
