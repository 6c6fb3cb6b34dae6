// Reading packages: ArchiveReader lists and decodes the entries of a .7z archive held by any
// QIODevice (extractArchive, in extraction.h, writes a whole archive into a folder; the
// LZMA-alone decoder of the pictures lives in codec/lzma_alone.h). Folders coded with
// Copy, LZMA, LZMA2 or PPMd, alone or behind a branch converter or Delta, are decoded as a stream
// in memory of the size of their declared dictionary plus a constant; only folders whose coders
// need the whole folder at once (BCJ2) are decoded into memory. Every decoder's memory is bounded
// by DecoderMemoryLimit, and what the opening of the archive allocates by ArchiveHeaderMemoryLimit.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

class QIODevice;

namespace Zindle {

// The most working memory the decoder of one folder may take: an LZMA or LZMA2 dictionary, a PPMd
// model, or a folder that can only be decoded whole (its output and the decoder's buffers for its
// other streams together); a folder that needs more is undecodable. The product is a 32-bit
// process with 2 GiB of address space that also holds the program, its libraries and a download:
// a contiguous block of 256 MiB is still found there, one of 512 MiB not reliably.
const size_t DecoderMemoryLimit = size_t(256) << 20;

// The most memory the opening of an archive may hold at once: the header as stored, an encoded
// (compressed) header decoded, and the entry list the reader keeps. A header of tens of
// thousands of entries takes a few MiB; an archive whose header needs more does not open.
const size_t ArchiveHeaderMemoryLimit = size_t(64) << 20;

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
    // The entry's unpacked size as the header declares it; 0 for directories and an index out of
    // range.
    uint64_t entrySize(uint32_t index) const;
    // The stored path of the entry as the archive holds it; empty for an index out of range.
    QString entryName(uint32_t index) const;
    // The entry's bytes in one array; empty for directories, empty files and entries that cannot
    // be decoded (use readEntry to tell those apart).
    QByteArray entryData(uint32_t index);

    // Writes the entry's bytes to output as they come out of the decoder. Entries read in archive
    // order cost one decoding pass over each folder; going back in a folder decodes it again from
    // its start. True, writing nothing and decoding nothing, for directories and entries of size
    // 0 (unless the archive stores a checksum other than that of no bytes). False when the index
    // is out of range, the entry's folder cannot be decoded (damaged data, an unsupported coder, a
    // folder that needs more than DecoderMemoryLimit or the whole-folder limit), the entry's or,
    // for the last entry of a folder, the folder's checksum fails, or output takes less than it is
    // given; output may then hold a part of the entry.
    bool readEntry(uint32_t index, QIODevice *output);

    // The most memory a folder that can only be decoded whole may take (DecoderMemoryLimit unless
    // set; a larger value is held to DecoderMemoryLimit too).
    void setWholeFolderLimit(size_t bytes);

    // Frees the archive database and the decoder; the reader then has no entries.
    void release();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Zindle
