// The embedded pictures' file format: an LZMA-alone stream of a 32-bit bottom-up BMP file with
// straight alpha, decoded into premultiplied pixels. Portable (no window system), so that the
// decoding can be tested and fuzzed natively; ui/pictures.cpp makes a Bitmap of the result.
#pragma once

#include <QByteArray>

namespace Zindle {

// The largest decoded BMP file a picture may have (its pixels and headers): far beyond any
// picture of the window, small enough that a damaged stream cannot take the process's memory.
const int MaxPictureFileBytes = 64 << 20;

struct DecodedPicture
{
    int width = 0;
    int height = 0;
    QByteArray pixels; // width * height premultiplied blue-green-red-alpha words, rows bottom-up
};

// Decodes one picture. False (and an empty picture) when the block is empty, the stream cannot be
// decoded, the file is no 32-bit uncompressed BMP of 1 to 16384 pixels a side, its pixels lie
// beyond its end, or it decodes to more than MaxPictureFileBytes.
bool decodePicture(const unsigned char *block, unsigned length, DecodedPicture *picture);

} // namespace Zindle
