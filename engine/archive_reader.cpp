// The 7z decoder of the LZMA SDK bound to QIODevice: an input adapter and a look-ahead stream over
// the device, and one folder (solid block) decoded at a time as a stream into the entries'
// outputs. The extraction of a whole archive into a folder is in extraction.cpp.
#include "engine/archive_reader.h"

#include "engine/folder_decoder_p.h"
#include "platform/fault_steps.h"

#include <QBuffer>
#include <QIODevice>

#include <lzma/7z.h>
#include <lzma/7zCrc.h>
#include <lzma/LzmaDec.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace Zindle {

namespace {

// Packed bytes read from the device at a time.
const size_t LookAheadSize = size_t(1) << 18;
// The most decoded bytes handed on in one piece.
const UInt64 ReadPieceLimit = UInt64(1) << 30;

// The allocator of everything the opening of an archive allocates (the header as stored, an
// encoded header's decoder and output, the entry list the reader keeps): it counts the bytes it
// has handed out and refuses an allocation that would take the count beyond its cap, which fails
// the open with SZ_ERROR_MEM before any large block exists. The vtable comes first so that the
// SDK's pointer is ours.
struct CappedAllocator
{
    ISzAlloc vt;
    size_t cap;
    size_t used; // never above cap
};

// Each block carries its size in front of it, at an alignment fit for any type.
const size_t BlockHeader = alignof(std::max_align_t);
static_assert(BlockHeader >= sizeof(size_t), "the block header holds a size");

CappedAllocator *cappedAllocator(ISzAllocPtr p)
{
    return const_cast<CappedAllocator *>(reinterpret_cast<const CappedAllocator *>(p));
}

void *cappedAlloc(ISzAllocPtr p, size_t size)
{
    CappedAllocator *allocator = cappedAllocator(p);
    if (size == 0 || size > allocator->cap - allocator->used || size > SIZE_MAX - BlockHeader)
        return nullptr;
    char *block = static_cast<char *>(std::malloc(size + BlockHeader));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    allocator->used += size;
    return block + BlockHeader;
}

void cappedFree(ISzAllocPtr p, void *address)
{
    if (!address)
        return;
    char *block = static_cast<char *>(address) - BlockHeader;
    size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    cappedAllocator(p)->used -= size;
    std::free(block);
}

void generateCrcTableOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { CrcGenerateTable(); });
}

// ISeekInStream over a QIODevice. The vtable comes first so that the SDK's pointer is ours.
struct InputAdapter
{
    ISeekInStream vt;
    QIODevice *device;
};

SRes adapterRead(ISeekInStreamPtr p, void *buf, size_t *size)
{
    QIODevice *device = reinterpret_cast<const InputAdapter *>(p)->device;
    char *out = static_cast<char *>(buf);
    size_t done = 0;
    while (done < *size) {
        const qint64 chunk = qint64(std::min<size_t>(*size - done, size_t(1) << 30));
        const qint64 got = device->read(out + done, chunk);
        if (got <= 0)
            break; // end of data or a device error: a short count ends the SDK's work
        done += size_t(got);
    }
    *size = done;
    return SZ_OK;
}

SRes adapterSeek(ISeekInStreamPtr p, Int64 *pos, ESzSeek origin)
{
    QIODevice *device = reinterpret_cast<const InputAdapter *>(p)->device;
    qint64 base = 0;
    if (origin == SZ_SEEK_CUR)
        base = device->pos();
    else if (origin == SZ_SEEK_END)
        base = device->size();
    const qint64 target = base + *pos;
    if (target < 0 || !device->seek(target))
        return SZ_ERROR_DATA;
    *pos = device->pos();
    return SZ_OK;
}

} // namespace

struct ArchiveReader::Private
{
    CSzArEx db;
    CappedAllocator allocator = {{cappedAlloc, cappedFree}, ArchiveHeaderMemoryLimit, 0};
    InputAdapter input;
    CLookToRead2 look;
    std::vector<Byte> lookBuffer = std::vector<Byte>(LookAheadSize);
    bool open = false;
    size_t wholeFolderLimit = DecoderMemoryLimit;
    // The folder being decoded, or -1 for none.
    UInt32 folder = UInt32(-1);
    FolderDecoder decoder;

    void dropFolder()
    {
        decoder.close();
        folder = UInt32(-1);
    }

    // Makes the decoder stand at offset inside the folder: goes on from where it is when it is in
    // that folder before the offset, starts the folder again otherwise.
    bool seekFolder(UInt32 wanted, UInt64 offset)
    {
        if (folder != wanted || decoder.mode() == FolderDecoder::Mode::Closed ||
            decoder.position() > offset) {
            dropFolder();
            if (!decoder.open(&db.db, wanted, &look.vt, db.dataPos, wholeFolderLimit))
                return false;
            folder = wanted;
        }
        while (decoder.position() < offset) {
            const Byte *bytes = nullptr;
            size_t got = 0;
            const size_t want = size_t(std::min<UInt64>(offset - decoder.position(), ReadPieceLimit));
            if (!decoder.read(want, &bytes, &got) || got == 0) {
                dropFolder();
                return false;
            }
        }
        return true;
    }
};

ArchiveReader::ArchiveReader(QIODevice *device) : d(new Private)
{
    generateCrcTableOnce();
    d->input.vt.Read = adapterRead;
    d->input.vt.Seek = adapterSeek;
    d->input.device = device;
    LookToRead2_CreateVTable(&d->look, False);
    d->look.buf = d->lookBuffer.data();
    d->look.bufSize = d->lookBuffer.size();
    d->look.realStream = &d->input.vt;
    LookToRead2_INIT(&d->look);
    SzArEx_Init(&d->db);
    if (SzArEx_Open(&d->db, &d->look.vt, &d->allocator.vt, &d->allocator.vt) == SZ_OK)
        d->open = true;
    else
        SzArEx_Free(&d->db, &d->allocator.vt);
}

ArchiveReader::~ArchiveReader()
{
    release();
}

void ArchiveReader::release()
{
    d->dropFolder();
    if (d->open) {
        SzArEx_Free(&d->db, &d->allocator.vt);
        d->open = false;
    }
}

bool ArchiveReader::isOpen() const
{
    return d->open;
}

uint32_t ArchiveReader::entryCount() const
{
    return d->open ? d->db.NumFiles : 0;
}

bool ArchiveReader::isDirectory(uint32_t index) const
{
    return index < entryCount() && SzArEx_IsDir(&d->db, index);
}

uint64_t ArchiveReader::entrySize(uint32_t index) const
{
    return index < entryCount() ? SzArEx_GetFileSize(&d->db, index) : 0;
}

QString ArchiveReader::entryName(uint32_t index) const
{
    if (index >= entryCount())
        return QString();
    const size_t length = SzArEx_GetFileNameUtf16(&d->db, index, nullptr);
    if (length <= 1)
        return QString();
    std::vector<UInt16> name(length);
    SzArEx_GetFileNameUtf16(&d->db, index, name.data());
    // The reported length counts the terminating zero.
    return QString::fromUtf16(reinterpret_cast<const ushort *>(name.data()), int(length - 1));
}

void ArchiveReader::setWholeFolderLimit(size_t bytes)
{
    d->wholeFolderLimit = std::min(bytes, DecoderMemoryLimit);
}

bool ArchiveReader::readEntry(uint32_t index, QIODevice *output)
{
    if (index >= entryCount())
        return false;
    if (SzArEx_IsDir(&d->db, index))
        return true;
    const UInt32 folder = d->db.FileToFolder[index];
    if (folder == UInt32(-1))
        return true; // an empty file has no folder
    UInt64 remaining = SzArEx_GetFileSize(&d->db, index);
    if (remaining == 0) {
        // An entry of no bytes inside a folder: nothing to decode, and the decoder stays where it
        // is (seeking to the entry after the end of its folder would decode the folder again).
        // Its checksum, when stored, must be that of no bytes.
        return !SzBitWithVals_Check(&d->db.CRCs, index) || d->db.CRCs.Vals[index] == 0;
    }
    const UInt64 offset = d->db.UnpackPositions[index] - d->db.UnpackPositions[d->db.FolderToFile[folder]];
    if (!d->seekFolder(folder, offset))
        return false;
    UInt32 crc = CRC_INIT_VAL;
    while (remaining > 0) {
        const Byte *bytes = nullptr;
        size_t got = 0;
        if (!d->decoder.read(size_t(std::min<UInt64>(remaining, ReadPieceLimit)), &bytes, &got) || got == 0 ||
            output->write(reinterpret_cast<const char *>(bytes), qint64(got)) != qint64(got)) {
            d->dropFolder();
            return false;
        }
        crc = CrcUpdate(crc, bytes, got);
        remaining -= got;
        if (remaining > 0)
            faultStep(FaultStep::ExtractingFile); // part of the file is written, the rest not yet
    }
    // 7-Zip usually stores a checksum per file; a folder's own checksum, when stored, is tested
    // at its end, which comes with its last entry.
    if (SzBitWithVals_Check(&d->db.CRCs, index) && CRC_GET_DIGEST(crc) != d->db.CRCs.Vals[index]) {
        d->dropFolder();
        return false;
    }
    if (d->decoder.position() == d->decoder.size()) {
        const Byte *bytes = nullptr;
        size_t got = 0;
        const bool ended = d->decoder.read(1, &bytes, &got) && got == 0;
        d->dropFolder(); // the dictionary is not needed any more
        if (!ended)
            return false;
    }
    return true;
}

QByteArray ArchiveReader::entryData(uint32_t index)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!readEntry(index, &buffer))
        return QByteArray();
    buffer.close();
    return data;
}

} // namespace Zindle
