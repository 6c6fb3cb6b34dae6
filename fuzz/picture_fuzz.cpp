// Fuzzes the embedded pictures' decoding (an LZMA-alone stream of a BMP file) with its output
// bounded by MaxPictureFileBytes. Invariants: a refused picture is empty; an accepted one has
// 1 to 16384 pixels a side, exactly four bytes a pixel, and premultiplied colours (no colour
// channel above its alpha).
#include "codec/picture.h"
#include "fuzz_support.h"

using namespace Zindle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The allocation cap, as for the LZMA target: the decoder allocates the dictionary the header
    // asks for (up to 4 GiB; a bad one fails cleanly when memory runs out, which would only measure
    // the machine here); streams asking for more than 64 MiB are not decoded.
    if (size >= 5) {
        const uint32_t dictionary =
            uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
        if (dictionary > (64u << 20))
            return 0;
    }
    DecodedPicture picture;
    const bool decoded = decodePicture(data, unsigned(size), &picture);
    if (!decoded) {
        FUZZ_CHECK(picture.width == 0 && picture.height == 0 && picture.pixels.isEmpty(),
                   QStringLiteral("a refused picture has pixels"));
        return 0;
    }
    FUZZ_CHECK(picture.width >= 1 && picture.width <= 16384 && picture.height >= 1 && picture.height <= 16384,
               QStringLiteral("size %1x%2").arg(picture.width).arg(picture.height));
    FUZZ_CHECK(qint64(picture.pixels.size()) == qint64(picture.width) * picture.height * 4,
               QString::number(picture.pixels.size()));
    const auto *p = reinterpret_cast<const uint8_t *>(picture.pixels.constData());
    for (int i = 0; i + 4 <= picture.pixels.size(); i += 4)
        FUZZ_CHECK(p[i] <= p[i + 3] && p[i + 1] <= p[i + 3] && p[i + 2] <= p[i + 3],
                   QStringLiteral("pixel %1 not premultiplied").arg(i / 4));
    return 0;
}
