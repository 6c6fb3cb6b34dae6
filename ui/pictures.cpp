// Loading the embedded pictures: LZMA-alone decoding, BMP header checks, premultiplication.
#include "ui/pictures.h"

#include "engine/archive_reader.h"

#include <QBuffer>
#include <QByteArray>

#include <cstring>

namespace {

template <typename T> T readLittle(const QByteArray &d, int offset)
{
    T value;
    std::memcpy(&value, d.constData() + offset, sizeof value);
    return value;
}

} // namespace

BitmapRef loadPicture(const unsigned char *block, unsigned length)
{
    BitmapRef empty(new Bitmap(nullptr, false, 0, 0));
    if (!block || length == 0)
        return empty;
    QByteArray packed = QByteArray::fromRawData(reinterpret_cast<const char *>(block), int(length));
    QBuffer input(&packed);
    QBuffer output;
    if (!input.open(QIODevice::ReadOnly) || !output.open(QIODevice::WriteOnly))
        return empty;
    if (!decodeLzmaAlone(&input, &output))
        return empty;
    QByteArray d = output.buffer();

    // BITMAPFILEHEADER (14 bytes) and BITMAPINFOHEADER (40 bytes).
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M')
        return empty;
    const uint32_t start = readLittle<uint32_t>(d, 10);
    const int32_t width = readLittle<int32_t>(d, 18);
    const int32_t height = readLittle<int32_t>(d, 22);
    const uint16_t bitCount = readLittle<uint16_t>(d, 28);
    const uint32_t compression = readLittle<uint32_t>(d, 30);
    if (bitCount != 32 || compression != BI_RGB || width <= 0 || height <= 0 || width > 16384 ||
        height > 16384 || start < 54)
        return empty;
    const qint64 bytes = qint64(width) * height * 4;
    if (qint64(start) + bytes > d.size())
        return empty;

    auto *p = reinterpret_cast<uint8_t *>(d.data());
    for (qint64 i = start; i + 4 <= d.size(); i += 4) {
        const unsigned alpha = p[i + 3];
        p[i] = uint8_t(p[i] * alpha / 255u);
        p[i + 1] = uint8_t(p[i + 1] * alpha / 255u);
        p[i + 2] = uint8_t(p[i + 2] * alpha / 255u);
    }
    return BitmapRef(new Bitmap(p + start, true, width, height));
}
