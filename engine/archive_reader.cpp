// The 7z decoder of the LZMA SDK bound to QIODevice: an input adapter and a look-ahead stream over
// the device, a scan of the header's start for the entry count before the SDK opens the archive,
// and one folder (solid block) decoded at a time as a stream into the entries' outputs. The
// extraction of a whole archive into a folder is in extraction.cpp.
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

// The entry count of an archive read from the start of its header, before the LZMA SDK opens it:
// the SDK decodes and parses the whole header first (seconds for a header of millions of entries
// on the emulated 32-bit product) and allocates its lists on the way. The scan reads the header
// as a stream, decoding at most HeaderScanLimit bytes of an LZMA-coded one, up to the file count;
// it only ever refuses, and every archive it cannot read to that point (another shape, damaged
// data) goes on to the SDK, which stays the judge of the archive and of the limits.
const size_t HeaderScanLimit = size_t(4) << 20;
const size_t ScanStep = size_t(1) << 16;

enum class ScanResult
{
    WithinLimit, // or unknown: the SDK decides
    TooManyEntries,
};

// Header bytes one at a time from the device (a plain header) or from an LZMA or copy-coded
// folder (an encoded header); false once they end, fail or pass the scan's limit.
class HeaderBytes
{
public:
    explicit HeaderBytes(QIODevice *device) : device_(device) { LzmaDec_CONSTRUCT(&lzma_); }
    ~HeaderBytes()
    {
        if (lzmaAllocated_)
            LzmaDec_FreeProbs(&lzma_, &scanAllocator);
    }
    HeaderBytes(const HeaderBytes &) = delete;
    HeaderBytes &operator=(const HeaderBytes &) = delete;

    bool startPlain(qint64 position, UInt64 size)
    {
        left_ = std::min<UInt64>(size, HeaderScanLimit);
        return device_->seek(position);
    }

    bool startLzma(qint64 position, UInt64 packedSize, UInt64 unpackedSize, const Byte *properties)
    {
        if (!device_->seek(position) ||
            LzmaDec_AllocateProbs(&lzma_, properties, LZMA_PROPS_SIZE, &scanAllocator) != SZ_OK)
            return false;
        lzmaAllocated_ = true;
        packedLeft_ = packedSize;
        // Not cleared: only what is decoded is ever touched.
        dictionarySize_ = size_t(std::min<UInt64>(unpackedSize, HeaderScanLimit));
        dictionary_.reset(new Byte[dictionarySize_ ? dictionarySize_ : 1]);
        lzma_.dic = dictionary_.get();
        lzma_.dicBufSize = dictionarySize_;
        LzmaDec_Init(&lzma_);
        coded_ = true;
        return true;
    }

    bool byte(Byte *out)
    {
        if (pos_ == end_ && !refill())
            return false;
        *out = *pos_++;
        return true;
    }

private:
    static void *alloc(ISzAllocPtr, size_t size) { return size ? std::malloc(size) : nullptr; }
    static void release(ISzAllocPtr, void *address) { std::free(address); }
    static const ISzAlloc scanAllocator;

    bool refill()
    {
        if (!coded_) {
            const size_t n = size_t(std::min<UInt64>(left_, ScanStep));
            input_.resize(n);
            if (n == 0 || device_->read(reinterpret_cast<char *>(input_.data()), qint64(n)) != qint64(n))
                return false;
            left_ -= n;
            pos_ = input_.data();
            end_ = pos_ + n;
            return true;
        }
        const SizeT start = lzma_.dicPos;
        while (lzma_.dicPos == start) {
            if (lzma_.dicPos == lzma_.dicBufSize)
                return false; // the scan's limit
            if (inPos_ == input_.size()) {
                const size_t n = size_t(std::min<UInt64>(packedLeft_, ScanStep));
                input_.resize(n);
                if (n == 0 || device_->read(reinterpret_cast<char *>(input_.data()), qint64(n)) != qint64(n))
                    return false;
                packedLeft_ -= n;
                inPos_ = 0;
            }
            SizeT consumed = input_.size() - inPos_;
            ELzmaStatus status;
            const SizeT limit = std::min<SizeT>(lzma_.dicBufSize, lzma_.dicPos + ScanStep);
            if (LzmaDec_DecodeToDic(&lzma_, limit, input_.data() + inPos_, &consumed, LZMA_FINISH_ANY,
                                    &status) != SZ_OK ||
                (consumed == 0 && lzma_.dicPos == start))
                return false;
            inPos_ += consumed;
        }
        pos_ = dictionary_.get() + start;
        end_ = dictionary_.get() + lzma_.dicPos;
        return true;
    }

    QIODevice *device_;
    bool coded_ = false;
    UInt64 left_ = 0;       // plain header bytes not read yet
    UInt64 packedLeft_ = 0; // packed bytes not read yet
    std::vector<Byte> input_;
    size_t inPos_ = 0;
    CLzmaDec lzma_;
    bool lzmaAllocated_ = false;
    std::unique_ptr<Byte[]> dictionary_;
    size_t dictionarySize_ = 0;
    const Byte *pos_ = nullptr;
    const Byte *end_ = nullptr;
};

const ISzAlloc HeaderBytes::scanAllocator = {HeaderBytes::alloc, HeaderBytes::release};

// The header's structure, as far as the file count: numbers, and the parts that come before it
// skipped as the LZMA SDK skips them.
class HeaderScan
{
public:
    explicit HeaderScan(HeaderBytes &bytes) : bytes_(bytes) {}

    bool number(UInt64 *value)
    {
        Byte first = 0;
        if (!bytes_.byte(&first))
            return false;
        *value = 0;
        for (int i = 0; i < 8; ++i) {
            const Byte mask = Byte(0x80 >> i);
            if ((first & mask) == 0) {
                *value |= UInt64(first & (mask - 1)) << (8 * i);
                return true;
            }
            Byte next = 0;
            if (!bytes_.byte(&next))
                return false;
            *value |= UInt64(next) << (8 * i);
        }
        return true;
    }

    bool skip(UInt64 count)
    {
        Byte ignored = 0;
        for (; count > 0; --count) {
            if (!bytes_.byte(&ignored))
                return false;
        }
        return true;
    }

    bool skipNumbers(UInt64 count)
    {
        UInt64 ignored = 0;
        for (; count > 0; --count) {
            if (!number(&ignored))
                return false;
        }
        return true;
    }

    bool skipData()
    {
        UInt64 size = 0;
        return number(&size) && skip(size);
    }

    bool waitFor(UInt64 id)
    {
        for (;;) {
            UInt64 type = 0;
            if (!number(&type) || type == 0)
                return false;
            if (type == id)
                return true;
            if (!skipData())
                return false;
        }
    }

    // Checksums of count items; *defined, when given, receives which are stored.
    bool skipDigests(UInt64 count, std::vector<bool> *defined = nullptr)
    {
        Byte all = 0;
        if (!bytes_.byte(&all))
            return false;
        UInt64 stored = count;
        if (defined)
            defined->assign(size_t(count), all != 0);
        if (!all) {
            stored = 0;
            Byte bits = 0;
            for (UInt64 i = 0; i < count; ++i) {
                if (i % 8 == 0 && !bytes_.byte(&bits))
                    return false;
                const bool set = (bits >> (7 - i % 8)) & 1;
                stored += set;
                if (defined)
                    (*defined)[size_t(i)] = set;
            }
        }
        return skip(stored * 4);
    }

    // The rest of a pack info record after its sizes, up to its end.
    bool finishPackInfo(UInt64 packStreams)
    {
        for (;;) {
            UInt64 type = 0;
            if (!number(&type))
                return false;
            if (type == 0)
                return true;
            if (!(type == 0x0A ? skipDigests(packStreams) : skipData()))
                return false;
        }
    }

    // A streams record up to its end; *substreams receives the number of streams it gives files.
    bool streamsInfo(UInt64 *substreams)
    {
        UInt64 type = 0;
        UInt64 folders = 0;
        std::vector<bool> folderDigests;
        if (!number(&type))
            return false;
        if (type == 0x06) { // pack info
            UInt64 packPosition = 0, packStreams = 0;
            if (!number(&packPosition) || !number(&packStreams) || !waitFor(0x09) ||
                !skipNumbers(packStreams) || !finishPackInfo(packStreams) || !number(&type))
                return false;
        }
        if (type == 0x07) { // unpack info
            Byte external = 1;
            if (!waitFor(0x0B) || !number(&folders) || folders > MaxArchiveEntries ||
                !bytes_.byte(&external) || external != 0)
                return false;
            UInt64 outputs = 0;
            for (UInt64 f = 0; f < folders; ++f) {
                UInt64 coders = 0, inputs = 0;
                if (!number(&coders) || coders == 0 || coders > 64)
                    return false;
                for (UInt64 c = 0; c < coders; ++c) {
                    Byte main = 0;
                    UInt64 streams = 1, one = 0, properties = 0;
                    if (!bytes_.byte(&main) || (main & 0xC0) != 0 || !skip(main & 0x0F))
                        return false;
                    if ((main & 0x10) && (!number(&streams) || streams > 64 || !number(&one)))
                        return false;
                    if ((main & 0x20) && (!number(&properties) || !skip(properties)))
                        return false;
                    inputs += streams;
                }
                if (!skipNumbers(2 * (coders - 1)) || inputs < coders - 1)
                    return false;
                const UInt64 packed = inputs - (coders - 1);
                if (packed != 1 && !skipNumbers(packed))
                    return false;
                outputs += coders;
            }
            if (!waitFor(0x0C) || !skipNumbers(outputs))
                return false;
            folderDigests.assign(size_t(folders), false);
            for (;;) {
                if (!number(&type))
                    return false;
                if (type == 0)
                    break;
                if (!(type == 0x0A ? skipDigests(folders, &folderDigests) : skipData()))
                    return false;
            }
            if (!number(&type))
                return false;
        }
        *substreams = folders;
        if (type == 0x08) { // substreams info
            UInt64 digests = 0, sizes = 0;
            bool counted = false;
            for (;;) {
                if (!number(&type))
                    return false;
                if (type == 0x0D) {
                    *substreams = 0;
                    counted = true;
                    for (UInt64 f = 0; f < folders; ++f) {
                        UInt64 n = 0;
                        if (!number(&n))
                            return false;
                        *substreams += n;
                        if (*substreams > MaxArchiveEntries)
                            return true; // every stream is a file: enough said
                        sizes += n ? n - 1 : 0;
                        digests += (n != 1 || !folderDigests[size_t(f)]) ? n : 0;
                    }
                    continue;
                }
                if (type == 0x0A || type == 0x09 || type == 0)
                    break;
                if (!skipData())
                    return false;
            }
            if (!counted) {
                for (const bool stored : folderDigests)
                    digests += stored ? 0 : 1;
            }
            if (type == 0x09 && (!skipNumbers(sizes) || !number(&type)))
                return false;
            while (type != 0) {
                if (!(type == 0x0A ? skipDigests(digests) : skipData()) || !number(&type))
                    return false;
            }
            if (!number(&type))
                return false;
        }
        return type == 0;
    }

    ScanResult header()
    {
        UInt64 type = 0;
        if (!number(&type) || type != 0x01)
            return ScanResult::WithinLimit;
        if (!number(&type))
            return ScanResult::WithinLimit;
        if (type == 0x02) { // archive properties
            for (;;) {
                if (!number(&type))
                    return ScanResult::WithinLimit;
                if (type == 0)
                    break;
                if (!skipData())
                    return ScanResult::WithinLimit;
            }
            if (!number(&type))
                return ScanResult::WithinLimit;
        }
        if (type == 0x04) { // main streams
            UInt64 substreams = 0;
            if (!streamsInfo(&substreams))
                return ScanResult::WithinLimit;
            if (substreams > MaxArchiveEntries)
                return ScanResult::TooManyEntries;
            if (!number(&type))
                return ScanResult::WithinLimit;
        }
        UInt64 files = 0;
        if (type != 0x05 || !number(&files))
            return ScanResult::WithinLimit;
        return files > MaxArchiveEntries ? ScanResult::TooManyEntries : ScanResult::WithinLimit;
    }

private:
    HeaderBytes &bytes_;
};

UInt64 littleEndian64(const Byte *bytes)
{
    UInt64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// Whether the archive's header names more than MaxArchiveEntries entries, as far as the scan can
// tell. The archive starts at the device's position, as for the SDK, and the device is left there.
ScanResult scanEntryCount(QIODevice *device)
{
    const qint64 start = device->pos();
    ScanResult result = ScanResult::WithinLimit;
    Byte signature[32];
    if (device->read(reinterpret_cast<char *>(signature), 32) == 32 &&
        std::memcmp(signature, "7z\xBC\xAF\x27\x1C", 6) == 0) {
        const UInt64 offset = littleEndian64(signature + 12);
        const UInt64 size = littleEndian64(signature + 20);
        const qint64 next = offset < (UInt64(1) << 62) ? start + qint64(32 + offset) : -1;
        HeaderBytes plain(device);
        Byte first = 0;
        if (next > 0 && size > 0 && plain.startPlain(next, size) && plain.byte(&first)) {
            if (first == 0x01) {
                HeaderBytes again(device);
                if (again.startPlain(next, size)) {
                    HeaderScan scan(again);
                    result = scan.header();
                }
            } else if (first == 0x17) {
                // An encoded header: one pack stream of one folder of one LZMA or copy coder.
                HeaderScan scan(plain);
                UInt64 type = 0, position = 0, streams = 0, packed = 0, folders = 0, coders = 0, unpacked = 0;
                Byte external = 1, coder[4] = {}, properties[LZMA_PROPS_SIZE] = {};
                bool lzma = false, shape = scan.number(&type) && type == 0x06 && scan.number(&position) &&
                                           scan.number(&streams) && streams == 1 && scan.waitFor(0x09) &&
                                           scan.number(&packed) && scan.finishPackInfo(1) &&
                                           scan.number(&type) && type == 0x07 && scan.waitFor(0x0B) &&
                                           scan.number(&folders) && folders == 1 && plain.byte(&external) &&
                                           external == 0 && scan.number(&coders) && coders == 1 &&
                                           plain.byte(&coder[0]);
                if (shape && coder[0] == 0x23) {
                    UInt64 propertiesSize = 0;
                    shape = plain.byte(&coder[1]) && plain.byte(&coder[2]) && plain.byte(&coder[3]) &&
                            coder[1] == 0x03 && coder[2] == 0x01 && coder[3] == 0x01 &&
                            scan.number(&propertiesSize) && propertiesSize == LZMA_PROPS_SIZE;
                    for (size_t i = 0; shape && i < LZMA_PROPS_SIZE; ++i)
                        shape = plain.byte(&properties[i]);
                    lzma = true;
                } else if (shape) {
                    shape = coder[0] == 0x01 && plain.byte(&coder[1]) && coder[1] == 0x00;
                }
                shape = shape && scan.waitFor(0x0C) && scan.number(&unpacked) &&
                        position < (UInt64(1) << 62) && packed < (UInt64(1) << 62);
                if (shape) {
                    HeaderBytes decoded(device);
                    const qint64 at = start + qint64(32 + position);
                    if (lzma ? decoded.startLzma(at, packed, unpacked, properties)
                             : decoded.startPlain(at, std::min(packed, unpacked))) {
                        HeaderScan inner(decoded);
                        result = inner.header();
                    }
                }
            }
        }
    }
    device->seek(start);
    return result;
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
    uint64_t totalSize = 0;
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
    if (scanEntryCount(device) == ScanResult::TooManyEntries)
        return;
    if (SzArEx_Open(&d->db, &d->look.vt, &d->allocator.vt, &d->allocator.vt) != SZ_OK) {
        SzArEx_Free(&d->db, &d->allocator.vt);
        return;
    }
    // The limits are tested before anything of ours is made per entry: the open itself stays
    // within its memory cap whatever the header declares.
    bool withinLimits = d->db.NumFiles <= MaxArchiveEntries;
    for (UInt32 i = 0; withinLimits && i < d->db.NumFiles; ++i) {
        const UInt64 size = SzArEx_GetFileSize(&d->db, i);
        withinLimits = size <= MaxArchiveUnpackedSize - d->totalSize; // no sum that wraps around
        d->totalSize += withinLimits ? size : 0;
    }
    if (withinLimits) {
        d->open = true;
    } else {
        SzArEx_Free(&d->db, &d->allocator.vt);
        d->totalSize = 0;
    }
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
        d->totalSize = 0;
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

uint64_t ArchiveReader::totalUnpackedSize() const
{
    return d->totalSize;
}

bool ArchiveReader::isDirectory(uint32_t index) const
{
    return index < entryCount() && SzArEx_IsDir(&d->db, index);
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
