// Fuzzes the LZMA-alone decoder (the embedded pictures' format) into an output that refuses
// everything beyond a bound. Invariants: a stream shorter than its header gives false, any other
// gives true, and the decoding ends (within the fuzzer's time-out) whatever the output refuses.
// A stream that states its unpacked size is offered no byte beyond it. Oracle: the input, encoded as an
// LZMA-alone stream by the SDK's encoder (its size in the header or an end mark, settings from the first
// byte), decodes back to itself.
#include "codec/lzma_alone.h"
#include "fuzz_support.h"

#include <QBuffer>
#include <QIODevice>

#include <lzma/LzmaEnc.h>

#include <cstdlib>

using namespace Zindle;

namespace {

// An output device that takes at most `limit` bytes and refuses the rest.
class BoundedOutput : public QIODevice
{
public:
    explicit BoundedOutput(qint64 limit) : limit_(limit) { open(QIODevice::WriteOnly); }
    qint64 offered = 0;
    qint64 taken = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override
    {
        offered += length;
        const qint64 room = limit_ - taken;
        if (room <= 0)
            return -1;
        const qint64 accepted = std::min(room, length);
        taken += accepted;
        return accepted;
    }

private:
    qint64 limit_;
};

void *heapAlloc(ISzAllocPtr, size_t size)
{
    return size ? std::malloc(size) : nullptr;
}

void heapFree(ISzAllocPtr, void *address)
{
    std::free(address);
}

const ISzAlloc HeapAllocator = {heapAlloc, heapFree};

// The bytes as an LZMA-alone stream: the first byte picks the literal and position bits, whether
// the size is stored or an end mark ends the data, and the level; the rest is the content.
QByteArray encodeLzmaAlone(const uint8_t *data, size_t size, QByteArray *content)
{
    const uint8_t settings = size ? data[0] : 0;
    *content = size ? QByteArray(reinterpret_cast<const char *>(data + 1), int(size - 1)) : QByteArray();
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = settings % 10;
    props.dictSize = uint32_t(1) << 16;
    props.lc = (settings >> 4) & 3;
    props.lp = (settings >> 6) & 1;
    props.pb = 2;
    const bool endMark = settings & 0x80;
    props.writeEndMark = endMark ? 1 : 0;
    props.numThreads = 1;
    QByteArray out(LZMA_PROPS_SIZE + 8 + content->size() + content->size() / 2 + (1 << 12), '\0');
    Byte *header = reinterpret_cast<Byte *>(out.data());
    SizeT propsSize = LZMA_PROPS_SIZE;
    SizeT packed = SizeT(out.size()) - LZMA_PROPS_SIZE - 8;
    const SRes res =
        LzmaEncode(header + LZMA_PROPS_SIZE + 8, &packed,
                   reinterpret_cast<const Byte *>(content->constData()), SizeT(content->size()), &props,
                   header, &propsSize, props.writeEndMark, nullptr, &HeapAllocator, &HeapAllocator);
    FUZZ_CHECK(res == SZ_OK && propsSize == LZMA_PROPS_SIZE,
               QStringLiteral("the encoder failed: %1").arg(res));
    const uint64_t stored = endMark ? ~uint64_t(0) : uint64_t(content->size());
    for (int i = 0; i < 8; ++i)
        header[LZMA_PROPS_SIZE + i] = Byte(stored >> (8 * i));
    out.truncate(int(LZMA_PROPS_SIZE + 8 + packed));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray content;
    QByteArray encoded = encodeLzmaAlone(data, size, &content);
    QBuffer encodedInput(&encoded);
    encodedInput.open(QIODevice::ReadOnly);
    QBuffer decoded;
    decoded.open(QIODevice::WriteOnly);
    FUZZ_CHECK(decodeLzmaAlone(&encodedInput, &decoded), QStringLiteral("an encoded stream was refused"));
    FUZZ_CHECK(
        decoded.data() == content,
        QStringLiteral("the round trip gave %1 bytes for %2").arg(decoded.data().size()).arg(content.size()));

    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QBuffer input(&bytes);
    input.open(QIODevice::ReadOnly);
    BoundedOutput output(1 << 20);
    if (size < 13) {
        FUZZ_CHECK(!decodeLzmaAlone(&input, &output), QStringLiteral("a short header was taken"));
        return 0;
    }
    // The allocation cap: the decoder allocates the dictionary the header asks for (a bad one
    // fails cleanly when memory runs out); streams asking for more than 64 MiB are not decoded.
    const uint32_t dictionary =
        uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
    if (dictionary > (64u << 20))
        return 0;
    FUZZ_CHECK(decodeLzmaAlone(&input, &output), QStringLiteral("a full header was refused"));
    uint64_t stated = 0;
    for (int i = 0; i < 8; ++i)
        stated |= uint64_t(data[5 + i]) << (8 * i);
    if (stated != ~uint64_t(0))
        FUZZ_CHECK(
            uint64_t(output.offered) <= stated,
            QStringLiteral("%1 bytes offered for a stated size of %2").arg(output.offered).arg(stated));
    return 0;
}
