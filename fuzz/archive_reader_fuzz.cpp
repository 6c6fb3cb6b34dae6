// Fuzzes the 7z reader: open, list every entry and read every entry (within the allocation cap
// of archive_support.h), on the input with its header checksums made right so that mutations
// reach the header's parsing. Invariants: a reader that did not open has no entries; an index
// out of range gives nothing; readEntry and entryData agree; directories and entries of no bytes
// read empty. Oracles: every folder that both the streaming folder decoder and the LZMA SDK's
// whole-folder decoder accept decodes to the same bytes in both; an archive the SDK opens within
// the entry and size limits opens in the reader too (its scan of the header's start never
// refuses one), with the same entries.
#include "archive_support.h"
#include "engine/archive_reader.h"
#include "engine/folder_decoder_p.h"
#include "fuzz_support.h"

#include <QBuffer>

#include <algorithm>
#include <vector>

using namespace Zindle;

namespace {

// The folder through the streaming decoder, as the reader uses it; false when it refuses.
bool decodeStreaming(SdkArchive &sdk, UInt32 folder, std::vector<Byte> *out)
{
    FolderDecoder decoder;
    if (!decoder.open(&sdk.database().db, folder, sdk.input(), sdk.dataPosition(), size_t(FuzzFolderCap)))
        return false;
    out->clear();
    for (;;) {
        const Byte *bytes = nullptr;
        size_t got = 0;
        if (!decoder.read(size_t(1) << 20, &bytes, &got))
            return false;
        if (got == 0)
            return true;
        out->insert(out->end(), bytes, bytes + got);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes = withArchiveChecksumsFixed(data, size);
    SdkArchive sdk(reinterpret_cast<const uint8_t *>(bytes.constData()), size);
    const bool decode = sdk.foldersWithinCap();
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    ArchiveReader reader(&device);
    const uint32_t count = reader.entryCount();
    if (!reader.isOpen())
        FUZZ_CHECK(count == 0, QString::number(count));
    if (sdk.isOpen() && sdk.database().NumFiles <= MaxArchiveEntries) {
        uint64_t total = 0;
        for (UInt32 i = 0; i < sdk.database().NumFiles; ++i)
            total += std::min<uint64_t>(SzArEx_GetFileSize(&sdk.database(), i), MaxArchiveUnpackedSize + 1);
        if (total <= MaxArchiveUnpackedSize)
            FUZZ_CHECK(
                reader.isOpen() && count == sdk.database().NumFiles && reader.totalUnpackedSize() == total,
                QStringLiteral("an archive within the limits: %1 entries, %2 bytes; the reader: %3 entries")
                    .arg(sdk.database().NumFiles)
                    .arg(total)
                    .arg(count));
    }
    FUZZ_CHECK(reader.entryName(count).isEmpty() && !reader.isDirectory(count),
               QStringLiteral("index past the end"));
    reader.setWholeFolderLimit(size_t(FuzzFolderCap));
    QBuffer past;
    past.open(QIODevice::WriteOnly);
    FUZZ_CHECK(!reader.readEntry(count, &past) && past.data().isEmpty(), QStringLiteral("read past the end"));
    for (uint32_t i = 0; i < count; ++i) {
        reader.entryName(i);
        if (!decode)
            continue;
        QBuffer entry;
        entry.open(QIODevice::WriteOnly);
        const bool read = reader.readEntry(i, &entry);
        const QByteArray copy = read ? entry.data() : QByteArray();
        if (read && reader.isDirectory(i))
            FUZZ_CHECK(copy.isEmpty(), QStringLiteral("a directory has bytes"));
        if (read && sdk.isOpen() && i < sdk.database().NumFiles &&
            SzArEx_GetFileSize(&sdk.database(), i) == 0)
            FUZZ_CHECK(copy.isEmpty(), QStringLiteral("an entry of no bytes has bytes"));
        FUZZ_CHECK(reader.entryData(i) == copy, QStringLiteral("entryData differs from readEntry"));
    }
    reader.release();
    FUZZ_CHECK(!reader.isOpen() && reader.entryCount() == 0, QStringLiteral("entries after release"));

    if (decode && sdk.isOpen()) {
        for (UInt32 folder = 0; folder < sdk.database().db.NumFolders; ++folder) {
            std::vector<Byte> whole, streamed;
            if (sdk.decodeWhole(folder, &whole) && decodeStreaming(sdk, folder, &streamed))
                FUZZ_CHECK(whole == streamed,
                           QStringLiteral("folder %1: the streaming decoder's bytes differ "
                                          "from the whole-folder decoder's")
                               .arg(folder));
        }
    }
    return 0;
}
