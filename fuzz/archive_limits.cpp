// The allocation cap of the archive fuzz targets, read with the LZMA SDK directly.
#include "archive_limits.h"

#include <lzma/7z.h>
#include <lzma/7zCrc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// A zero-byte request gets nullptr instead of malloc's implementation-defined result. Larger
// requests are not capped, because this reader only opens the archive and reads folder sizes.
void *heapAlloc(ISzAllocPtr, size_t size)
{
    return size ? std::malloc(size) : nullptr;
}

void heapFree(ISzAllocPtr, void *address)
{
    std::free(address);
}

const ISzAlloc Heap = {heapAlloc, heapFree};

// ISeekInStream over a byte range. The vtable comes first so that the SDK's pointer is ours.
struct MemoryStream
{
    ISeekInStream vt;
    const uint8_t *data;
    size_t size;
    size_t pos;
};

// pos never exceeds size, since memorySeek refuses targets past the end, so size - pos cannot
// wrap. At the end the call returns zero bytes with SZ_OK, which the SDK takes as end of stream.
SRes memoryRead(ISeekInStreamPtr p, void *buf, size_t *size)
{
    auto *s = reinterpret_cast<MemoryStream *>(const_cast<ISeekInStream *>(p));
    const size_t n = std::min(*size, s->size - s->pos);
    if (n)
        std::memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    *size = n;
    return SZ_OK;
}

SRes memorySeek(ISeekInStreamPtr p, Int64 *pos, ESzSeek origin)
{
    auto *s = reinterpret_cast<MemoryStream *>(const_cast<ISeekInStream *>(p));
    // On a 100-byte input, SZ_SEEK_END with -4 lands on 96. A target of -1 or 101 fails and leaves
    // pos as it was.
    Int64 base = origin == SZ_SEEK_CUR ? Int64(s->pos) : origin == SZ_SEEK_END ? Int64(s->size) : 0;
    const Int64 target = base + *pos;
    if (target < 0 || uint64_t(target) > s->size)
        return SZ_ERROR_DATA;
    s->pos = size_t(target);
    *pos = target;
    return SZ_OK;
}

} // namespace

bool foldersWithinCap(const uint8_t *data, size_t size)
{
    static std::once_flag once;
    // SzArEx_Open checks header checksums, so the CRC table must exist before the first open.
    std::call_once(once, [] { CrcGenerateTable(); });
    MemoryStream stream{{memoryRead, memorySeek}, data, size, 0};
    CLookToRead2 look;
    static Byte buffer[1 << 14];
    LookToRead2_CreateVTable(&look, False);
    look.buf = buffer;
    look.bufSize = sizeof buffer;
    look.realStream = &stream.vt;
    LookToRead2_INIT(&look);
    CSzArEx db;
    SzArEx_Init(&db);
    if (SzArEx_Open(&db, &look.vt, &Heap, &Heap) != SZ_OK) {
        SzArEx_Free(&db, &Heap);
        // An input that does not open counts as within the cap: it has no folders to decode.
        return true;
    }
    bool within = true;
    // Stops at the first folder that unpacks to more than the cap.
    for (UInt32 i = 0; i < db.db.NumFolders && within; ++i)
        within = SzAr_GetFolderUnpackSize(&db.db, i) <= FuzzFolderCap;
    SzArEx_Free(&db, &Heap);
    return within;
}
