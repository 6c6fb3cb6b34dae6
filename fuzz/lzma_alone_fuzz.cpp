// Fuzzes the LZMA-alone decoder (the embedded pictures' format) into an output that refuses
// everything beyond a bound. Invariants: a stream shorter than its header gives false, any other
// gives true, and the decoding ends (within the fuzzer's time-out) whatever the output refuses.
// The output is not cut at the header's unpacked size (a decoder chunk may carry past it), so
// that size is no bound here.
#include "codec/lzma_alone.h"
#include "fuzz_support.h"

#include <QBuffer>
#include <QIODevice>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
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
    return 0;
}
