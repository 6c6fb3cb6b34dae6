// The archive fuzz targets' checksum fix-up, allocation cap and the SDK's own reading of the
// archive.
#include "archive_support.h"

#include <lzma/7zCrc.h>
#include <lzma/LzmaDec.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Both withArchiveChecksumsFixed and SdkArchive's constructor call this before CrcCalc or
// SzArEx_Open.
void generateCrcTableOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { CrcGenerateTable(); });
}

// The cap is 64 << 20 = 67108864 bytes, so a 67108865-byte request fails. A header claiming a huge
// dictionary or stream then makes the SDK fail instead of allocating.
void *cappedAlloc(ISzAllocPtr, size_t size)
{
    return size && size <= FuzzFolderCap ? std::malloc(size) : nullptr;
}

void heapFree(ISzAllocPtr, void *address)
{
    std::free(address);
}

const ISzAlloc CappedHeap = {cappedAlloc, heapFree};

// bytes[0] is the lowest byte: {0x34, 0x12} with count 2 gives 0x1234, and count 0 gives 0.
uint64_t readLittleEndian(const uint8_t *bytes, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= uint64_t(bytes[i]) << (8 * i);
    return value;
}

void writeLittleEndian32(char *out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (8 * i)) & 0xFF);
}

const uint8_t Signature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// The start header's fields all lie in these bytes: offset at 12, size at 20, header checksum at
// 28, and the checksum at 8 covering bytes 12 to 31. The header's offset is counted from their
// end.
const size_t StartHeaderSize = 32;
// Bounds the vector fixEncodedHeader allocates; larger encoded headers keep their stored folder
// checksum.
const uint64_t EncodedHeaderFixLimit = uint64_t(1) << 20;

// A cursor over header bytes with the 7z number encoding; every read fails past the end.
struct HeaderCursor
{
    const uint8_t *p;
    const uint8_t *end;

    bool byte(uint8_t *value)
    {
        if (p == end)
            return false;
        *value = *p++;
        return true;
    }

    // The leading one bits of the first byte count the extra bytes, read little-endian, and its
    // remaining low bits become the top part. Example: 0x81 then 0x02 gives one extra byte, high
    // part 1, value 0x102.
    bool number(uint64_t *value)
    {
        uint8_t first = 0;
        if (!byte(&first))
            return false;
        int extra = 0;
        while (extra < 8 && (first & (0x80 >> extra)))
            ++extra;
        if (end - p < extra)
            return false;
        const uint64_t high = extra < 7 ? uint64_t(first & ((0x80 >> extra) - 1)) : 0;
        *value = readLittleEndian(p, extra) | (extra < 8 ? high << (8 * extra) : 0);
        p += extra;
        return true;
    }

    // The remaining length is compared as unsigned, so a huge count taken from the header fails
    // instead of moving p past end.
    bool skip(uint64_t count)
    {
        if (uint64_t(end - p) < count)
            return false;
        p += count;
        return true;
    }
};

// The encoded header's one folder: where its packed stream lies, how it is coded, how large it
// unpacks and where its stored checksum is (nullptr when none is stored).
struct EncodedFolder
{
    uint64_t packPosition = 0;
    uint64_t packSize = 0;
    bool lzma = false;
    const uint8_t *properties = nullptr;
    uint64_t unpackSize = 0;
    const uint8_t *checksum = nullptr;
};

// Parses the streams info of an encoded header (after its id) in the one shape the fix-up
// handles: one packed stream, one folder of one simple LZMA or copy coder.
bool parseEncodedFolder(HeaderCursor c, EncodedFolder *out)
{
    // The cursor is taken by value, so the caller's cursor never moves. Any id, count or flag
    // other than the expected one means another shape and returns false.
    uint64_t id = 0, count = 0;
    uint8_t flag = 0;
    if (!c.number(&id) || id != 0x06 || !c.number(&out->packPosition) || !c.number(&count) || count != 1 ||
        !c.number(&id) || id != 0x09 || !c.number(&out->packSize))
        return false;
    // The loop also ends when no number can be read; the next check then fails.
    while (c.number(&id) && id != 0x00) {
        if (id != 0x0A || !c.byte(&flag) || flag != 1 || !c.skip(4))
            return false; // a packed stream checksum is fine; anything else is another shape
    }
    if (!c.number(&id) || id != 0x07 || !c.number(&id) || id != 0x0B || !c.number(&count) || count != 1 ||
        !c.byte(&flag) || flag != 0 || !c.number(&count) || count != 1 || !c.byte(&flag))
        return false;
    // The low four bits give the method id's length, and 0x20 announces a properties block. A flag
    // with 0x10 set is not handled.
    const unsigned idSize = flag & 0x0F;
    if ((flag & 0x10) || uint64_t(c.end - c.p) < idSize)
        return false;
    const uint8_t *method = c.p;
    c.p += idSize;
    uint64_t propertiesSize = 0;
    if (flag & 0x20) {
        if (!c.number(&propertiesSize))
            return false;
        out->properties = c.p;
        if (!c.skip(propertiesSize))
            return false;
    }
    static const uint8_t LzmaId[3] = {3, 1, 1};
    // LzmaDecode is given exactly LZMA_PROPS_SIZE property bytes, so LZMA needs that many. Copy
    // needs a one-byte zero id and no properties.
    out->lzma = idSize == 3 && std::memcmp(method, LzmaId, 3) == 0 && propertiesSize == LZMA_PROPS_SIZE;
    const bool copy = idSize == 1 && method[0] == 0 && propertiesSize == 0;
    if ((!out->lzma && !copy) || !c.number(&id) || id != 0x0C || !c.number(&out->unpackSize))
        return false;
    // The stored checksum is optional. Without it, out->checksum stays nullptr and
    // fixEncodedHeader leaves the archive as it is.
    if (c.number(&id) && id == 0x0A && c.byte(&flag) && flag == 1 && c.end - c.p >= 4)
        out->checksum = c.p;
    return true;
}

// Recomputes the encoded header's folder checksum in place when its folder is one the fix-up
// handles and decodes.
void fixEncodedHeader(char *archive, size_t size, const uint8_t *header, size_t headerSize)
{
    EncodedFolder folder;
    // header + 1 skips the leading byte, which the caller has already checked.
    HeaderCursor cursor{header + 1, header + headerSize};
    if (!parseEncodedFolder(cursor, &folder) || !folder.checksum || folder.unpackSize > EncodedHeaderFixLimit)
        return;
    const uint64_t available = size - StartHeaderSize;
    // The subtracted form avoids overflowing packPosition + packSize. Example: with size 100,
    // available is 68, so position 60 and pack size 10 are refused (10 > 8).
    if (folder.packPosition > available || folder.packSize > available - folder.packPosition)
        return;
    const uint8_t *packed =
        reinterpret_cast<const uint8_t *>(archive) + StartHeaderSize + folder.packPosition;
    std::vector<Byte> unpacked(size_t(folder.unpackSize));
    SizeT produced = unpacked.size();
    if (folder.lzma) {
        SizeT consumed = SizeT(folder.packSize);
        ELzmaStatus status;
        // produced ends as the count actually written, and the checksum covers that count. The
        // decoder's allocations go through the capped heap.
        if (LzmaDecode(unpacked.data(), &produced, packed, &consumed, folder.properties, LZMA_PROPS_SIZE,
                       LZMA_FINISH_END, &status, &CappedHeap) != SZ_OK)
            return;
    } else {
        // The copy coder stores bytes unchanged, so both sizes must match.
        if (folder.packSize != folder.unpackSize)
            return;
        std::copy(packed, packed + folder.packSize, unpacked.begin());
    }
    // The checksum pointer lies in the header inside bytes' own buffer, so it turns into an offset
    // into archive.
    const size_t offset = size_t(folder.checksum - reinterpret_cast<const uint8_t *>(archive));
    writeLittleEndian32(archive + offset, CrcCalc(unpacked.data(), produced));
}

// ISeekInStream over a byte range. The vtable comes first so that the SDK's pointer is ours.
struct MemoryStream
{
    ISeekInStream vt;
    const uint8_t *data;
    size_t size;
    size_t pos;
};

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
    Int64 base = origin == SZ_SEEK_CUR ? Int64(s->pos) : origin == SZ_SEEK_END ? Int64(s->size) : 0;
    const Int64 target = base + *pos;
    if (target < 0 || uint64_t(target) > s->size)
        return SZ_ERROR_DATA;
    s->pos = size_t(target);
    *pos = target;
    return SZ_OK;
}

} // namespace

QByteArray withArchiveChecksumsFixed(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    // Too short, or not starting with Signature: the input is returned as it is.
    if (size < StartHeaderSize || std::memcmp(data, Signature, sizeof Signature) != 0)
        return bytes;
    generateCrcTableOnce();
    char *archive = bytes.data();
    const uint64_t offset = readLittleEndian(data + 12, 8);
    const uint64_t headerSize = readLittleEndian(data + 20, 8);
    const uint64_t available = size - StartHeaderSize;
    // A header outside the input keeps its stored checksum; only the start header's checksum is
    // rewritten.
    if (offset <= available && headerSize <= available - offset) {
        const uint8_t *header = reinterpret_cast<const uint8_t *>(archive) + StartHeaderSize + offset;
        // This runs before the header checksum is computed, because that checksum covers the
        // folder checksum written here.
        if (headerSize > 0 && header[0] == 0x17)
            fixEncodedHeader(archive, size, header, size_t(headerSize));
        writeLittleEndian32(archive + 28, CrcCalc(header, size_t(headerSize)));
    }
    // This comes last because it covers bytes 12 to 31, which include the header checksum just
    // written.
    writeLittleEndian32(archive + 8, CrcCalc(archive + 12, 20));
    return bytes;
}

// look.realStream points at stream.vt and look.buf at buffer, and db reads through look. Keeping
// all of them in one heap object gives them fixed addresses for the SdkArchive's life.
struct SdkArchive::Private
{
    MemoryStream stream;
    CLookToRead2 look;
    Byte buffer[1 << 14];
    CSzArEx db;
    bool open = false;
};

SdkArchive::SdkArchive(const uint8_t *data, size_t size) : d(new Private)
{
    generateCrcTableOnce();
    d->stream = {{memoryRead, memorySeek}, data, size, 0};
    LookToRead2_CreateVTable(&d->look, False);
    d->look.buf = d->buffer;
    d->look.bufSize = sizeof d->buffer;
    d->look.realStream = &d->stream.vt;
    LookToRead2_INIT(&d->look);
    SzArEx_Init(&d->db);
    // db is initialised before Open, so the destructor frees it whether or not the open succeeded.
    d->open = SzArEx_Open(&d->db, &d->look.vt, &CappedHeap, &CappedHeap) == SZ_OK;
}

SdkArchive::~SdkArchive()
{
    SzArEx_Free(&d->db, &CappedHeap);
}

bool SdkArchive::isOpen() const
{
    return d->open;
}

// An archive that did not open counts as within the cap, as in fuzz/archive_limits.cpp.
bool SdkArchive::foldersWithinCap() const
{
    if (!d->open)
        return true;
    for (UInt32 i = 0; i < d->db.db.NumFolders; ++i) {
        if (SzAr_GetFolderUnpackSize(&d->db.db, i) > FuzzFolderCap)
            return false;
    }
    return true;
}

const CSzArEx &SdkArchive::database() const
{
    return d->db;
}

ILookInStreamPtr SdkArchive::input()
{
    return &d->look.vt;
}

// The offset of the packed streams, which the folder decoders need alongside input().
UInt64 SdkArchive::dataPosition() const
{
    return d->db.dataPos;
}

bool SdkArchive::decodeWhole(UInt32 folder, std::vector<Byte> *out)
{
    // An unopened archive, a folder index out of range, or a folder over the cap fails before
    // anything is allocated.
    if (!d->open || folder >= d->db.db.NumFolders)
        return false;
    const UInt64 size = SzAr_GetFolderUnpackSize(&d->db.db, folder);
    if (size > FuzzFolderCap)
        return false;
    out->assign(size_t(size), 0);
    // Decodes through the same look stream that Open used; out keeps its zero-filled size even
    // when decoding fails.
    return SzAr_DecodeFolder(&d->db.db, folder, &d->look.vt, d->db.dataPos, out->data(), out->size(),
                             &CappedHeap) == SZ_OK;
}
