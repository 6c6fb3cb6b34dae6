// Decoding an embedded picture: the LZMA-alone stream into a buffer of bounded size, the BMP
// header checks, and premultiplication of the colours by their alpha.
#include "codec/picture.h"

#include "codec/lzma_alone.h"

#include <QBuffer>

#include <cstring>

namespace Zindle {

namespace {

// BI_RGB of the BMP format: uncompressed pixels.
const uint32_t UncompressedPixels = 0;

template <typename T> T readLittle(const QByteArray &d, int offset)
{
    T value;
    std::memcpy(&value, d.constData() + offset, sizeof value);
    return value;
}

// A memory buffer that takes nothing beyond its limit: the decoder stops there.
class LimitedBuffer : public QBuffer
{
public:
    explicit LimitedBuffer(qint64 limit) : limit_(limit) {}

protected:
    qint64 writeData(const char *data, qint64 length) override
    {
        if (size() + length > limit_)
            return -1;
        return QBuffer::writeData(data, length);
    }

private:
    qint64 limit_;
};

} // namespace

bool decodePicture(const unsigned char *block, unsigned length, DecodedPicture *picture)
{
    *picture = DecodedPicture();
    if (!block || length == 0)
        return false;
    QByteArray packed = QByteArray::fromRawData(reinterpret_cast<const char *>(block), int(length));
    QBuffer input(&packed);
    LimitedBuffer output(MaxPictureFileBytes);
    if (!input.open(QIODevice::ReadOnly) || !output.open(QIODevice::WriteOnly))
        return false;
    if (!decodeLzmaAlone(&input, &output))
        return false;
    const QByteArray d = output.buffer();

    // BITMAPFILEHEADER (14 bytes) and BITMAPINFOHEADER (40 bytes).
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M')
        return false;
    const uint32_t start = readLittle<uint32_t>(d, 10);
    const int32_t width = readLittle<int32_t>(d, 18);
    const int32_t height = readLittle<int32_t>(d, 22);
    const uint16_t bitCount = readLittle<uint16_t>(d, 28);
    const uint32_t compression = readLittle<uint32_t>(d, 30);
    if (bitCount != 32 || compression != UncompressedPixels || width <= 0 || height <= 0 || width > 16384 ||
        height > 16384 || start < 54)
        return false;
    const qint64 bytes = qint64(width) * height * 4;
    if (qint64(start) + bytes > d.size())
        return false;

    QByteArray pixels = d.mid(int(start), int(bytes));
    auto *p = reinterpret_cast<uint8_t *>(pixels.data());
    for (qint64 i = 0; i + 4 <= bytes; i += 4) {
        const unsigned alpha = p[i + 3];
        p[i] = uint8_t(p[i] * alpha / 255u);
        p[i + 1] = uint8_t(p[i + 1] * alpha / 255u);
        p[i + 2] = uint8_t(p[i + 2] * alpha / 255u);
    }
    picture->width = width;
    picture->height = height;
    picture->pixels = pixels;
    return true;
}

} // namespace Zindle
