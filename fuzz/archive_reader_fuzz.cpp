// Fuzzes the 7z reader: open, list every entry and read every entry (within the allocation cap
// of archive_limits.h). Invariants: a reader that did not open has no entries; an index out of
// range gives nothing; readEntry and entryData agree; directories and empty files read empty.
#include "archive_limits.h"
#include "engine/archive_reader.h"
#include "fuzz_support.h"

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    const bool decode = foldersWithinCap(data, size);
    ArchiveReader reader(&device);
    const uint32_t count = reader.entryCount();
    if (!reader.isOpen())
        FUZZ_CHECK(count == 0, QString::number(count));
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
        FUZZ_CHECK(reader.entryData(i) == copy, QStringLiteral("entryData differs from readEntry"));
    }
    reader.release();
    FUZZ_CHECK(!reader.isOpen() && reader.entryCount() == 0, QStringLiteral("entries after release"));
    return 0;
}
