// The folder decoder: a main coder (Copy, LZMA, LZMA2, PPMd) that produces its bytes into its
// dictionary or a fixed buffer, an optional filter stage that converts them in a fixed buffer of
// its own, and the checks at the end of the folder. Folders of other shapes go through the SDK's
// whole-folder decoder under a cap.
#include "engine/folder_decoder_p.h"

#include "engine/archive_reader.h"

#include <lzma/7zCrc.h>
#include <lzma/Bra.h>
#include <lzma/CpuArch.h>
#include <lzma/Delta.h>
#include <lzma/Lzma2Dec.h>
#include <lzma/LzmaDec.h>
#include <lzma/Ppmd7.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Zindle {

namespace {

// A little-endian 32-bit value read byte by byte: coder properties need not be aligned.
UInt32 readLittleEndian32(const Byte *bytes)
{
    return UInt32(bytes[0]) | UInt32(bytes[1]) << 8 | UInt32(bytes[2]) << 16 | UInt32(bytes[3]) << 24;
}

// Packed bytes looked at per decoder call, and the size of the filter's and PPMd's buffers.
const size_t InputStep = size_t(1) << 18;
const size_t FilterBufferSize = size_t(1) << 18;
const size_t PpmdChunkSize = size_t(1) << 16;

const UInt32 MethodCopy = 0;
const UInt32 MethodDelta = 3;
const UInt32 MethodArm64 = 0xa;
const UInt32 MethodRiscv = 0xb;
const UInt32 MethodLzma2 = 0x21;
const UInt32 MethodLzma = 0x30101;
const UInt32 MethodX86 = 0x3030103;
const UInt32 MethodPpc = 0x3030205;
const UInt32 MethodIa64 = 0x3030401;
const UInt32 MethodArm = 0x3030501;
const UInt32 MethodArmt = 0x3030701;
const UInt32 MethodSparc = 0x3030805;
const UInt32 MethodPpmd = 0x30401;

void *heapAlloc(ISzAllocPtr, size_t size)
{
    return size ? std::malloc(size) : nullptr;
}

void heapFree(ISzAllocPtr, void *address)
{
    std::free(address);
}

const ISzAlloc HeapAllocator = {heapAlloc, heapFree};

// a + b, or the largest value when the sum does not fit: sizes from an archive can be anything.
UInt64 saturatingAdd(UInt64 a, UInt64 b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

bool isMainMethod(UInt32 method)
{
    return method == MethodCopy || method == MethodLzma || method == MethodLzma2 || method == MethodPpmd;
}

bool isFilterMethod(UInt32 method)
{
    switch (method) {
    case MethodDelta:
    case MethodX86:
    case MethodPpc:
    case MethodIa64:
    case MethodArm:
    case MethodArmt:
    case MethodSparc:
    case MethodArm64:
    case MethodRiscv:
        return true;
    default:
        return false;
    }
}

bool parseFolder(const CSzAr *archive, UInt32 folder, CSzFolder *out)
{
    if (folder >= archive->NumFolders)
        return false;
    CSzData data;
    data.Data = archive->CodersData + archive->FoCodersOffsets[folder];
    data.Size = archive->FoCodersOffsets[folder + 1] - archive->FoCodersOffsets[folder];
    return SzGetNextFolderItem(out, &data) == SZ_OK && data.Size == 0;
}

bool streamableShape(const CSzFolder &f)
{
    if (f.NumPackStreams != 1 || f.PackStreams[0] != 0)
        return false;
    if (f.Coders[0].NumStreams != 1 || !isMainMethod(f.Coders[0].MethodID))
        return false;
    if (f.NumCoders == 1)
        return f.NumBonds == 0;
    return f.NumCoders == 2 && f.Coders[1].NumStreams == 1 && isFilterMethod(f.Coders[1].MethodID) &&
           f.NumBonds == 1 && f.Bonds[0].InIndex == 1 && f.Bonds[0].OutIndex == 0;
}

// PPMd's range decoder reads one byte at a time; this feeds it from the look-ahead stream without
// going past the folder's packed stream. The vtable comes first so that the SDK's pointer is ours.
struct PpmdInput
{
    IByteIn vt;
    ILookInStreamPtr stream;
    const Byte *begin;
    const Byte *cur;
    const Byte *end;
    UInt64 remaining; // packed bytes not looked at yet
    bool overrun;     // a read past the end of the packed stream or a failed read
};

Byte ppmdReadByte(IByteInPtr p)
{
    PpmdInput *in = const_cast<PpmdInput *>(reinterpret_cast<const PpmdInput *>(p));
    if (in->cur != in->end)
        return *in->cur++;
    if (!in->overrun && in->remaining > 0) {
        ILookInStream_Skip(in->stream, size_t(in->cur - in->begin));
        size_t size = size_t(std::min<UInt64>(in->remaining, InputStep));
        const void *buffer = nullptr;
        if (ILookInStream_Look(in->stream, &buffer, &size) == SZ_OK && size > 0) {
            in->begin = in->cur = static_cast<const Byte *>(buffer);
            in->end = in->begin + size;
            in->remaining -= size;
            return *in->cur++;
        }
    }
    in->overrun = true;
    return 0;
}

} // namespace

struct FolderDecoder::Private
{
    Mode mode = Mode::Closed;
    ILookInStreamPtr input = nullptr;
    UInt64 total = 0;     // the folder's unpacked size
    UInt64 delivered = 0; // bytes handed out by read
    bool checkCrc = false;
    UInt32 expectedCrc = 0;
    UInt32 crc = CRC_INIT_VAL;
    bool ended = false;

    // Main coder.
    UInt32 method = 0;
    UInt64 packRemaining = 0; // packed bytes not given to the decoder yet
    UInt64 mainRemaining = 0; // bytes the main coder has still to produce
    CLzmaDec lzma;
    CLzma2Dec lzma2;
    bool probsAllocated = false;
    Byte *dictionary = nullptr;
    SizeT dictionarySize = 0;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    CPpmd7 ppmd;
    bool ppmdAllocated = false;
    PpmdInput ppmdInput;
    std::vector<Byte> ppmdChunk;

    // Filter stage: main output not taken yet, the buffer, its filled and converted prefixes.
    UInt32 filter = 0;
    bool hasFilter = false;
    const Byte *mainData = nullptr;
    size_t mainSize = 0;
    bool mainEnded = false;
    std::vector<Byte> filterBuffer;
    size_t filled = 0;
    size_t converted = 0;
    UInt32 pc = 0;
    UInt32 x86State = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
    Byte deltaState[DELTA_STATE_SIZE];
    unsigned delta = 1;

    // Output not handed out yet.
    const Byte *outData = nullptr;
    size_t outSize = 0;

    // Whole-folder mode.
    Byte *whole = nullptr;

    Private()
    {
        LzmaDec_CONSTRUCT(&lzma);
        Lzma2Dec_CONSTRUCT(&lzma2);
        Ppmd7_Construct(&ppmd);
    }

    void release()
    {
        if (probsAllocated) {
            if (method == MethodLzma2)
                Lzma2Dec_FreeProbs(&lzma2, &HeapAllocator);
            else
                LzmaDec_FreeProbs(&lzma, &HeapAllocator);
            probsAllocated = false;
        }
        if (ppmdAllocated) {
            Ppmd7_Free(&ppmd, &HeapAllocator);
            ppmdAllocated = false;
        }
        std::free(dictionary);
        dictionary = nullptr;
        std::free(whole);
        whole = nullptr;
        std::vector<Byte>().swap(ppmdChunk);
        std::vector<Byte>().swap(filterBuffer);
        mode = Mode::Closed;
        outData = mainData = nullptr;
        outSize = mainSize = 0;
        total = delivered = 0;
    }

    bool openMain(const CSzCoderInfo &coder, const Byte *props)
    {
        method = coder.MethodID;
        if (method == MethodCopy)
            return packRemaining == mainRemaining;
        if (method == MethodPpmd) {
            if (coder.PropsSize != 5)
                return false;
            const unsigned order = props[0];
            const UInt32 memory = readLittleEndian32(props + 1);
            // The model needs the memory it was made with, whatever the folder's size.
            if (order < PPMD7_MIN_ORDER || order > PPMD7_MAX_ORDER || memory < PPMD7_MIN_MEM_SIZE ||
                memory > PPMD7_MAX_MEM_SIZE || memory > DecoderMemoryLimit ||
                !Ppmd7_Alloc(&ppmd, memory, &HeapAllocator))
                return false;
            ppmdAllocated = true;
            Ppmd7_Init(&ppmd, order);
            ppmdInput.vt.Read = ppmdReadByte;
            ppmdInput.stream = input;
            ppmdInput.begin = ppmdInput.cur = ppmdInput.end = nullptr;
            ppmdInput.remaining = packRemaining;
            ppmdInput.overrun = false;
            ppmd.rc.dec.Stream = &ppmdInput.vt;
            if (!Ppmd7z_RangeDec_Init(&ppmd.rc.dec) || ppmdInput.overrun)
                return false;
            ppmdChunk.resize(PpmdChunkSize);
            return true;
        }
        UInt64 declared = 0;
        if (method == MethodLzma) {
            CLzmaProps decoded;
            if (LzmaProps_Decode(&decoded, props, coder.PropsSize) != SZ_OK ||
                LzmaDec_AllocateProbs(&lzma, props, coder.PropsSize, &HeapAllocator) != SZ_OK)
                return false;
            declared = decoded.dicSize;
        } else {
            if (coder.PropsSize != 1 || props[0] > 40 ||
                Lzma2Dec_AllocateProbs(&lzma2, props[0], &HeapAllocator) != SZ_OK)
                return false;
            const unsigned p = props[0];
            declared = p == 40 ? 0xFFFFFFFFu : (UInt64(2 | (p & 1)) << (p / 2 + 11));
        }
        probsAllocated = true;
        // A folder smaller than the dictionary never wraps around: its size is enough.
        const UInt64 size = std::max<UInt64>(std::min(declared, mainRemaining), 1);
        if (size > UInt64(DecoderMemoryLimit))
            return false;
        dictionarySize = SizeT(size);
        dictionary = static_cast<Byte *>(std::malloc(dictionarySize));
        if (!dictionary)
            return false;
        if (method == MethodLzma) {
            lzma.dic = dictionary;
            lzma.dicBufSize = dictionarySize;
            LzmaDec_Init(&lzma);
        } else {
            lzma2.decoder.dic = dictionary;
            lzma2.decoder.dicBufSize = dictionarySize;
            Lzma2Dec_Init(&lzma2);
        }
        return true;
    }

    bool openFilter(const CSzCoderInfo &coder, const Byte *props)
    {
        filter = coder.MethodID;
        hasFilter = true;
        if (filter == MethodDelta) {
            if (coder.PropsSize != 1)
                return false;
            delta = unsigned(props[0]) + 1;
            Delta_Init(deltaState);
        } else if (filter == MethodArm64 || filter == MethodRiscv) {
            if (coder.PropsSize == 4) {
                pc = readLittleEndian32(props);
                if (pc & (filter == MethodArm64 ? 3 : 1))
                    return false;
            } else if (coder.PropsSize != 0) {
                return false;
            }
        } else if (coder.PropsSize != 0) {
            return false;
        }
        filterBuffer.resize(FilterBufferSize);
        return true;
    }

    // The next bytes of the main coder into *data and *size; *size 0 when it has ended properly.
    bool produceMain(const Byte **data, size_t *size)
    {
        *size = 0;
        switch (method) {
        case MethodCopy:
            return produceCopy(data, size);
        case MethodPpmd:
            return producePpmd(data, size);
        default:
            return produceLzma(data, size);
        }
    }

    bool produceCopy(const Byte **data, size_t *size)
    {
        if (mainRemaining == 0)
            return true;
        const void *buffer = nullptr;
        size_t look = size_t(std::min<UInt64>(mainRemaining, InputStep));
        if (ILookInStream_Look(input, &buffer, &look) != SZ_OK || look == 0)
            return false;
        ILookInStream_Skip(input, look);
        mainRemaining -= look;
        packRemaining -= look;
        *data = static_cast<const Byte *>(buffer);
        *size = look;
        return true;
    }

    bool producePpmd(const Byte **data, size_t *size)
    {
        if (mainRemaining == 0) {
            // Every packed byte used, the range decoder at its proper end.
            return !ppmdInput.overrun && ppmdInput.remaining == 0 && ppmdInput.cur == ppmdInput.end &&
                   Ppmd7z_RangeDec_IsFinishedOK(&ppmd.rc.dec);
        }
        const size_t count = size_t(std::min<UInt64>(mainRemaining, ppmdChunk.size()));
        Byte *out = ppmdChunk.data();
        for (size_t i = 0; i < count; ++i) {
            const int symbol = Ppmd7z_DecodeSymbol(&ppmd);
            if (symbol < 0 || ppmdInput.overrun)
                return false;
            out[i] = Byte(symbol);
        }
        mainRemaining -= count;
        *data = out;
        *size = count;
        return true;
    }

    bool lzmaFinished() const
    {
        if (packRemaining != 0)
            return false;
        if (method == MethodLzma2)
            return status == LZMA_STATUS_FINISHED_WITH_MARK;
        return status == LZMA_STATUS_FINISHED_WITH_MARK || status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK;
    }

    bool produceLzma(const Byte **data, size_t *size)
    {
        SizeT &dicPos = method == MethodLzma2 ? lzma2.decoder.dicPos : lzma.dicPos;
        for (;;) {
            if (mainRemaining == 0 && lzmaFinished())
                return true;
            if (dicPos == dictionarySize)
                dicPos = 0;
            const SizeT start = dicPos;
            SizeT limit = dictionarySize;
            ELzmaFinishMode finish = LZMA_FINISH_ANY;
            if (mainRemaining <= UInt64(dictionarySize - dicPos)) {
                limit = dicPos + SizeT(mainRemaining);
                finish = LZMA_FINISH_END;
            }
            const void *buffer = nullptr;
            size_t look = size_t(std::min<UInt64>(packRemaining, InputStep));
            if (ILookInStream_Look(input, &buffer, &look) != SZ_OK)
                return false;
            SizeT consumed = look;
            const Byte *in = static_cast<const Byte *>(buffer);
            const SRes res = method == MethodLzma2
                                 ? Lzma2Dec_DecodeToDic(&lzma2, limit, in, &consumed, finish, &status)
                                 : LzmaDec_DecodeToDic(&lzma, limit, in, &consumed, finish, &status);
            if (res != SZ_OK)
                return false;
            ILookInStream_Skip(input, consumed);
            packRemaining -= consumed;
            const size_t produced = dicPos - start;
            mainRemaining -= produced;
            if (status == LZMA_STATUS_FINISHED_WITH_MARK && (mainRemaining != 0 || packRemaining != 0))
                return false; // the coded data ends before the folder does, or goes on after it
            if (produced) {
                *data = dictionary + start;
                *size = produced;
                return true;
            }
            if (consumed == 0)
                return false; // no progress: the packed data is cut short or damaged
        }
    }

    // Converts the filled part of the filter buffer as far as the filter can; the number of bytes
    // that are final.
    size_t convert()
    {
        Byte *buffer = filterBuffer.data();
        if (filter == MethodDelta) {
            Delta_Decode(deltaState, delta, buffer, filled);
            return filled;
        }
        Byte *end = buffer;
        switch (filter) {
        case MethodX86:
            end = z7_BranchConvSt_X86_Dec(buffer, filled, pc, &x86State);
            break;
        case MethodPpc:
            end = z7_BranchConv_PPC_Dec(buffer, filled, pc);
            break;
        case MethodIa64:
            end = z7_BranchConv_IA64_Dec(buffer, filled, pc);
            break;
        case MethodArm:
            end = z7_BranchConv_ARM_Dec(buffer, filled, pc);
            break;
        case MethodArmt:
            end = z7_BranchConv_ARMT_Dec(buffer, filled, pc);
            break;
        case MethodSparc:
            end = z7_BranchConv_SPARC_Dec(buffer, filled, pc);
            break;
        case MethodArm64:
            end = z7_BranchConv_ARM64_Dec(buffer, filled, pc);
            break;
        case MethodRiscv:
            end = z7_BranchConv_RISCV_Dec(buffer, filled, pc);
            break;
        default:
            break;
        }
        const size_t done = size_t(end - buffer);
        pc += UInt32(done);
        return done;
    }

    bool produceFiltered(const Byte **data, size_t *size)
    {
        *size = 0;
        Byte *buffer = filterBuffer.data();
        if (converted) {
            // The bytes the converter could not finish yet move to the front.
            std::memmove(buffer, buffer + converted, filled - converted);
            filled -= converted;
            converted = 0;
        }
        while (filled < filterBuffer.size() && !mainEnded) {
            if (mainSize == 0) {
                if (!produceMain(&mainData, &mainSize))
                    return false;
                if (mainSize == 0) {
                    mainEnded = true;
                    break;
                }
            }
            const size_t n = std::min(filterBuffer.size() - filled, mainSize);
            std::memcpy(buffer + filled, mainData, n);
            filled += n;
            mainData += n;
            mainSize -= n;
        }
        if (filled == 0)
            return true;
        size_t done = convert();
        if (mainEnded)
            done = filled; // the last few bytes stay as they are, as in a whole-buffer conversion
        if (done == 0)
            return false; // a full buffer the converter cannot get through: cannot happen
        converted = done;
        *data = buffer;
        *size = done;
        return true;
    }

    bool openStream(const CSzAr *archive, UInt32 folder, const CSzFolder &f, UInt64 dataPos)
    {
        const UInt64 *unpackSizes = archive->CoderUnpackSizes + archive->FoToCoderUnpackSizes[folder];
        const UInt64 *packPositions = archive->PackPositions + archive->FoStartPackStreamIndex[folder];
        packRemaining = packPositions[1] - packPositions[0];
        mainRemaining = unpackSizes[0];
        if (f.NumCoders == 2 && mainRemaining != total)
            return false; // the filters here keep the size
        if (f.NumCoders == 1 && mainRemaining != total)
            return false;
        if (LookInStream_SeekTo(input, dataPos + packPositions[0]) != SZ_OK)
            return false;
        const Byte *props = archive->CodersData + archive->FoCodersOffsets[folder];
        if (!openMain(f.Coders[0], props + f.Coders[0].PropsOffset))
            return false;
        if (f.NumCoders == 2 && !openFilter(f.Coders[1], props + f.Coders[1].PropsOffset))
            return false;
        mode = Mode::Stream;
        return true;
    }

    bool openWhole(const CSzAr *archive, UInt32 folder, const CSzFolder &f, UInt64 dataPos, size_t limit)
    {
        // The output, the other coders' outputs the SDK holds beside it, the packed streams it
        // copies and any PPMd model: counted generously, and without wrapping around.
        UInt64 need = total;
        const UInt64 *unpackSizes = archive->CoderUnpackSizes + archive->FoToCoderUnpackSizes[folder];
        const Byte *props = archive->CodersData + archive->FoCodersOffsets[folder];
        for (UInt32 i = 0; i < f.NumCoders; ++i) {
            if (i != f.UnpackStream)
                need = saturatingAdd(need, unpackSizes[i]);
            // A PPMd coder's model besides (the SDK allocates what the properties ask for).
            if (f.Coders[i].MethodID == MethodPpmd && f.Coders[i].PropsSize == 5)
                need = saturatingAdd(need, readLittleEndian32(props + f.Coders[i].PropsOffset + 1));
        }
        const UInt64 *packPositions = archive->PackPositions + archive->FoStartPackStreamIndex[folder];
        need = saturatingAdd(need, packPositions[f.NumPackStreams] - packPositions[0]);
        if (need > UInt64(std::min(limit, DecoderMemoryLimit)))
            return false;
        whole = static_cast<Byte *>(std::malloc(total ? size_t(total) : 1));
        if (!whole)
            return false;
        if (SzAr_DecodeFolder(archive, folder, input, dataPos, whole, size_t(total), &HeapAllocator) != SZ_OK)
            return false;
        checkCrc = false; // tested by the SDK already
        outData = whole;
        outSize = size_t(total);
        mode = Mode::Whole;
        return true;
    }
};

FolderDecoder::FolderDecoder() : d(new Private) {}

FolderDecoder::~FolderDecoder()
{
    close();
}

bool FolderDecoder::isStreamable(const CSzAr *archive, UInt32 folder)
{
    CSzFolder f;
    return parseFolder(archive, folder, &f) && streamableShape(f);
}

bool FolderDecoder::open(const CSzAr *archive, UInt32 folder, ILookInStreamPtr input, UInt64 dataPos,
                         size_t wholeFolderLimit)
{
    close();
    CSzFolder f;
    if (!parseFolder(archive, folder, &f) || f.UnpackStream != archive->FoToMainUnpackSizeIndex[folder])
        return false;
    Private &p = *d;
    p.input = input;
    p.total = SzAr_GetFolderUnpackSize(archive, folder);
    p.delivered = 0;
    p.checkCrc = SzBitWithVals_Check(&archive->FolderCRCs, folder);
    p.expectedCrc = p.checkCrc ? archive->FolderCRCs.Vals[folder] : 0;
    p.crc = CRC_INIT_VAL;
    p.ended = false;
    p.hasFilter = false;
    p.mainEnded = false;
    p.filled = p.converted = 0;
    p.pc = 0;
    p.x86State = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
    p.status = LZMA_STATUS_NOT_SPECIFIED;
    const bool opened = streamableShape(f) ? p.openStream(archive, folder, f, dataPos)
                                           : p.openWhole(archive, folder, f, dataPos, wholeFolderLimit);
    if (!opened)
        close();
    return opened;
}

bool FolderDecoder::read(size_t maxSize, const Byte **data, size_t *size)
{
    *size = 0;
    Private &p = *d;
    if (p.mode == Mode::Closed)
        return false;
    if (p.outSize == 0 && p.mode == Mode::Stream && !p.ended) {
        const bool ok =
            p.hasFilter ? p.produceFiltered(&p.outData, &p.outSize) : p.produceMain(&p.outData, &p.outSize);
        if (!ok || p.delivered + p.outSize > p.total) {
            close();
            return false;
        }
        if (p.outSize == 0)
            p.ended = true;
        else if (p.checkCrc)
            p.crc = CrcUpdate(p.crc, p.outData, p.outSize);
    }
    if (p.outSize == 0) {
        // The end: everything delivered, and the folder's checksum when the archive has one.
        if (p.delivered != p.total || (p.checkCrc && CRC_GET_DIGEST(p.crc) != p.expectedCrc)) {
            close();
            return false;
        }
        return true;
    }
    const size_t n = std::min(maxSize, p.outSize);
    *data = p.outData;
    *size = n;
    p.outData += n;
    p.outSize -= n;
    p.delivered += n;
    return true;
}

FolderDecoder::Mode FolderDecoder::mode() const
{
    return d->mode;
}

UInt64 FolderDecoder::position() const
{
    return d->delivered;
}

UInt64 FolderDecoder::size() const
{
    return d->total;
}

void FolderDecoder::close()
{
    d->release();
}

} // namespace Zindle
