// Reading packages: ArchiveReader lists and decodes the entries of a .7z archive held by any
// QIODevice, extractArchive writes a whole archive into a folder, and decodeLzmaAlone unpacks an
// LZMA-alone stream (the pictures the program carries in compressed form).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class QIODevice;

class ArchiveReader
{
public:
    // Opens the archive on a device open for reading (the reader seeks as it needs; it neither
    // owns nor closes the device). An archive that cannot be opened behaves as one with no
    // entries; nothing is reported.
    explicit ArchiveReader(QIODevice *device);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader &) = delete;
    ArchiveReader &operator=(const ArchiveReader &) = delete;

    // Whether the archive opened (a valid archive with no entries opens too); false after release.
    bool isOpen() const;
    // Number of entries (files, directories and empty files); 0 when the archive did not open.
    uint32_t entryCount() const;
    // The entry's directory bit; false for an index out of range.
    bool isDirectory(uint32_t index) const;
    // The stored path of the entry as the archive holds it; empty for an index out of range.
    QString entryName(uint32_t index) const;
    // A copy of the entry's bytes; empty for directories, empty files and entries that cannot be
    // decoded (use readEntry to tell those apart).
    QByteArray entryData(uint32_t index);

    // Decodes the entry's bytes into *data without copying them: the array refers to the folder
    // cache and stays valid until the next readEntry, entryData or release. True with an empty
    // array for directories and empty files; false when the entry's folder cannot be decoded
    // (damaged data, an unsupported coder, a failed checksum) or the index is out of range.
    bool readEntry(uint32_t index, QByteArray *data);

    // Frees the archive database and the folder cache; the reader then has no entries.
    void release();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Extracts every entry of the archive on the device into the target directory, keeping the
// entries' relative paths. Every entry name is checked before anything is written, every file
// is decoded and written completely before any of them replaces what the target holds (files new
// to the target are written in place, the others beside it), and nothing is written outside the
// target. False, with the target as it was, when a name is not a harmless relative path, an entry
// cannot be decoded, or a file cannot be written completely; false also when a finished file
// cannot be moved into place (for example over a module in use), in which case the new files and
// the files moved before it stay. False, writing nothing, when the device holds
// no archive that opens (no signature, a damaged or cut header): a package that passed its digest
// test but is no archive is a failed installation, not an empty one. A valid archive with no
// entries gives true.
bool extractArchive(QIODevice *device, const QString &targetDirectory);

// Decodes an LZMA-alone stream (5 property bytes, a 64-bit little-endian unpacked size, raw LZMA
// data) from input to output. False only when the 13-byte header cannot be read; decoder errors
// end the output where they happen and still give true.
bool decodeLzmaAlone(QIODevice *input, QIODevice *output);
