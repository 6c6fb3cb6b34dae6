// The LZMA-alone decoder on the LZMA SDK's LzmaDec, streaming from one device to another in
// buffers of a fixed size.
#include "codec/lzma_alone.h"

#include <QIODevice>

#include <lzma/LzmaDec.h>

#include <cstdlib>
#include <vector>

namespace Zindle {

namespace {

const size_t LzmaBufferSize = 1 << 16;
const int LzmaHeaderSize = LZMA_PROPS_SIZE + 8;

void *heapAlloc(ISzAllocPtr, size_t size)
{
    return size ? std::malloc(size) : nullptr;
}

void heapFree(ISzAllocPtr, void *address)
{
    std::free(address);
}

const ISzAlloc HeapAllocator = {heapAlloc, heapFree};

} // namespace

bool decodeLzmaAlone(QIODevice *input, QIODevice *output)
{
    unsigned char header[LzmaHeaderSize];
    if (input->read(reinterpret_cast<char *>(header), LzmaHeaderSize) != LzmaHeaderSize)
        return false;
    UInt64 remaining = 0;
    for (int i = 0; i < 8; ++i)
        remaining |= UInt64(header[LZMA_PROPS_SIZE + i]) << (8 * i);
    // All ones: the size is not stored, and an end mark ends the data.
    const bool sized = remaining != ~UInt64(0);

    CLzmaDec decoder;
    LzmaDec_CONSTRUCT(&decoder);
    if (LzmaDec_Allocate(&decoder, header, LZMA_PROPS_SIZE, &HeapAllocator) != SZ_OK)
        return true;
    LzmaDec_Init(&decoder);

    std::vector<Byte> in(LzmaBufferSize);
    std::vector<Byte> out(LzmaBufferSize);
    size_t inPos = 0;
    size_t inFill = 0;
    for (;;) {
        if (inPos == inFill) {
            const qint64 got = input->read(reinterpret_cast<char *>(in.data()), qint64(LzmaBufferSize));
            inFill = got > 0 ? size_t(got) : 0;
            inPos = 0;
        }
        SizeT inProcessed = inFill - inPos;
        SizeT outProcessed = LzmaBufferSize;
        ELzmaFinishMode finish = LZMA_FINISH_ANY;
        if (sized && remaining <= LzmaBufferSize) {
            // The stated size ends the output: the range coder's last bytes would decode on.
            outProcessed = SizeT(remaining);
            finish = LZMA_FINISH_END;
        }
        ELzmaStatus status;
        const SRes res = LzmaDec_DecodeToBuf(&decoder, out.data(), &outProcessed, in.data() + inPos,
                                             &inProcessed, finish, &status);
        inPos += inProcessed;
        remaining -= outProcessed;
        // An output that takes less than it is given (one with a size limit) ends the stream.
        const bool refused = outProcessed && output->write(reinterpret_cast<const char *>(out.data()),
                                                           qint64(outProcessed)) != qint64(outProcessed);
        if (refused || res != SZ_OK || remaining == 0 || (inProcessed == 0 && outProcessed == 0))
            break;
    }
    LzmaDec_Free(&decoder, &HeapAllocator);
    return true;
}

} // namespace Zindle
