// A minimal 7z writer: signature header, packed streams, then a plain (unencoded) header.
#include "seven_zip_writer.h"

#include <QBuffer>
#include <QtEndian>

#include <algorithm>

namespace Zindle {

namespace {

// Property ids written into the 7z header; each section opens with one and closes with End.
enum class PropertyId : char
{
    End = 0x00,
    Header = 0x01,
    EncodedHeader = 0x17,
    MainStreamsInfo = 0x04,
    FilesInfo = 0x05,
    PackInfo = 0x06,
    UnpackInfo = 0x07,
    SubStreamsInfo = 0x08,
    Size = 0x09,
    Crc = 0x0A,
    Folder = 0x0B,
    CodersUnpackSize = 0x0C,
    NumUnpackStream = 0x0D,
    EmptyStream = 0x0E,
    EmptyFile = 0x0F,
    Name = 0x11,
};

// Writes 7z's variable-length number: the count of leading one bits in the first byte gives the
// count of extra little-endian bytes, and the first byte's remaining low bits take the value's
// highest bits. For example 100 is the single byte 0x64; 300 needs one extra byte, so the first
// byte is 0x80 | (300 >> 8) = 0x81, followed by 0x2C.
void appendNumber(QByteArray &out, quint64 value)
{
    int extra = 0;
    // extra grows while the value does not fit in 7*(extra+1) bits, so values below 128 need none
    // and values of 2^56 or more need all eight.
    while (extra < 8 && value >= (quint64(1) << (7 * (extra + 1))))
        ++extra;
    if (extra == 8) {
        // With eight extra bytes the first byte is 0xFF alone and the whole value follows.
        out.append(char(0xFF));
    } else {
        const quint8 first = quint8((0xFF00 >> extra) & 0xFF) | quint8(value >> (8 * extra));
        out.append(char(first));
    }
    for (int i = 0; i < extra; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// Fixed-width little-endian fields of the signature header, lowest byte first.
void appendUInt32(QByteArray &out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

void appendUInt64(QByteArray &out, quint64 value)
{
    for (int i = 0; i < 8; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// Packs flags most significant bit first: {false, true, true} becomes the single byte 0x60, and
// the last byte is filled up with zero bits.
QByteArray bitVector(const QList<bool> &bits)
{
    QByteArray out((bits.size() + 7) / 8, '\0');
    for (int i = 0; i < bits.size(); ++i) {
        if (bits.at(i))
            out[i / 8] = char(out.at(i / 8) | (0x80 >> (i % 8)));
    }
    return out;
}

// A property with a size: the id, the data length as a 7z number, then the data.
void appendProperty(QByteArray &out, PropertyId id, const QByteArray &data)
{
    out.append(char(id));
    appendNumber(out, quint64(data.size()));
    out.append(data);
}

} // namespace

// Bitwise reflected CRC-32 over polynomial 0xEDB88320, starting from all ones and inverted at the
// end; 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
// is applied without a branch.
quint32 crc32Of(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

namespace {

// position is the packed streams' offset from the end of the signature header; the sizes follow
// under Size, one per pack stream.
void appendPackInfo(QByteArray &header, quint64 position, const QList<quint64> &sizes)
{
    header.append(char(PropertyId::PackInfo));
    appendNumber(header, position);
    appendNumber(header, quint64(sizes.size()));
    header.append(char(PropertyId::Size));
    for (const quint64 size : sizes)
        appendNumber(header, size);
    header.append(char(PropertyId::End));
}

QList<quint64> sizesOf(const QList<QByteArray> &streams)
{
    QList<quint64> sizes;
    for (const QByteArray &s : streams)
        sizes.append(quint64(s.size()));
    return sizes;
}

void appendNames(QByteArray &header, const QStringList &names)
{
    // Names are stored as the string's UTF-16 code units as they lie in memory, each closed by two
    // zero bytes, behind one leading zero byte for the external flag.
    QByteArray data(1, '\0'); // not external
    for (const QString &name : names) {
        data.append(reinterpret_cast<const char *>(name.utf16()), name.size() * 2);
        data.append(2, '\0');
    }
    appendProperty(header, PropertyId::Name, data);
}

// The signature header in front of packedSize bytes of packed streams and the next header.
QByteArray signatureHeader(quint64 packedSize, const QByteArray &nextHeader)
{
    // The next header's offset is packedSize because the packed streams follow the signature
    // header directly and the next header follows them.
    QByteArray startHeader;
    appendUInt64(startHeader, packedSize);
    appendUInt64(startHeader, quint64(nextHeader.size()));
    appendUInt32(startHeader, crc32Of(nextHeader));

    // Six signature bytes, two version bytes, then the CRC of the 20-byte start header and the
    // start header itself: 32 bytes in all.
    QByteArray archive("7z\xBC\xAF\x27\x1C", 6);
    archive.append(char(0));
    archive.append(char(4));
    appendUInt32(archive, crc32Of(startHeader));
    archive.append(startHeader);
    return archive;
}

QByteArray finishArchive(const QByteArray &packed, const QByteArray &header)
{
    return signatureHeader(quint64(packed.size()), header) + packed + header;
}

// A short write counts as failure.
bool writeAll(QIODevice *device, const QByteArray &data)
{
    return device->write(data) == data.size();
}

} // namespace

QByteArray makeHandMadeArchive(const QList<HandMadeEntry> &entries, const HandMadeOptions &options)
{
    QByteArray archive;
    QBuffer buffer(&archive);
    // The result is whatever the buffer received.
    buffer.open(QIODevice::WriteOnly);
    writeHandMadeArchive(&buffer, entries, options);
    return archive;
}

bool writeHandMadeArchive(QIODevice *device, const QList<HandMadeEntry> &entries,
                          const HandMadeOptions &options)
{
    QByteArray packed;
    QList<QByteArray> streams; // one per entry with a stream
    QList<quint64> claimed;    // the size the header gives each stream
    QList<bool> emptyStream;
    QList<bool> emptyFile;
    QStringList names;
    bool anyEmpty = false;
    for (const HandMadeEntry &entry : entries) {
        // Directories, and empty files not marked inFolder, get no stream; an inFolder empty file
        // keeps a stream of zero bytes.
        const bool empty = entry.directory || (entry.data.isEmpty() && !entry.inFolder);
        emptyStream.append(empty);
        anyEmpty = anyEmpty || empty;
        names.append(entry.name);
        if (empty) {
            // The EmptyFile vector has one bit per empty-stream entry only, telling files from
            // directories. For a directory, a 3-byte file and an empty file, EmptyStream is
            // {1,0,1} = 0xA0 and EmptyFile {0,1} = 0x40.
            emptyFile.append(!entry.directory);
        } else {
            streams.append(entry.data);
            // claimed replaces the real size only in the header; packed keeps the real bytes, so a
            // nonzero claimedSize makes the folder's unpack size differ from its data.
            claimed.append(entry.claimedSize ? entry.claimedSize : quint64(entry.data.size()));
            packed.append(entry.data);
        }
    }
    // The folders: one per stream, or one for all of them.
    QList<QByteArray> folders;
    QList<quint64> folderSizes;
    // A solid folder's size is the real total, so claimedSize has no effect there; with no streams
    // the other branch gives empty lists.
    if (options.solid && !streams.isEmpty()) {
        folders.append(packed);
        folderSizes.append(quint64(packed.size()));
    } else {
        folders = streams;
        folderSizes = claimed;
    }

    QByteArray header;
    header.append(char(PropertyId::Header));
    if (!streams.isEmpty()) {
        header.append(char(PropertyId::MainStreamsInfo));
        // Pack position 0: the first stream starts right after the signature header.
        appendPackInfo(header, 0, sizesOf(folders));

        header.append(char(PropertyId::UnpackInfo));
        header.append(char(PropertyId::Folder));
        appendNumber(header, quint64(folders.size()));
        header.append(char(0)); // not external
        for (int i = 0; i < folders.size(); ++i) {
            appendNumber(header, 1);                            // one coder
            // Coder flag byte: the low nibble is the id's length, with no complex-coder or
            // property bits set.
            header.append(char(options.coderId.size() & 0x0F)); // simple coder, no properties
            header.append(options.coderId);
        }
        header.append(char(PropertyId::CodersUnpackSize));
        for (const quint64 size : folderSizes)
            appendNumber(header, size);
        header.append(char(PropertyId::End));

        header.append(char(PropertyId::SubStreamsInfo));
        // In a solid folder the stream count is given, with every size but the last; otherwise
        // each folder holds one stream and neither is written.
        if (options.solid) {
            header.append(char(PropertyId::NumUnpackStream));
            appendNumber(header, quint64(streams.size()));
            header.append(char(PropertyId::Size)); // every stream's size but the last, which is the rest
            for (int i = 0; i + 1 < streams.size(); ++i)
                appendNumber(header, quint64(streams.at(i).size()));
        }
        // The checksums sit here, one per stream, because no folder carries its own CRC;
        // wrongChecksum flips bit 0 of each.
        if (options.storeChecksums) {
            header.append(char(PropertyId::Crc));
            header.append(char(1)); // all defined
            for (const QByteArray &s : streams)
                appendUInt32(header, crc32Of(s) ^ (options.wrongChecksum ? 0x1u : 0u));
        }
        // These two Ends close SubStreamsInfo and then MainStreamsInfo.
        header.append(char(PropertyId::End));
        header.append(char(PropertyId::End));
    }

    header.append(char(PropertyId::FilesInfo));
    appendNumber(header, quint64(entries.size()));
    // The empty-stream vectors are written only when some entry has no stream.
    if (anyEmpty) {
        appendProperty(header, PropertyId::EmptyStream, bitVector(emptyStream));
        appendProperty(header, PropertyId::EmptyFile, bitVector(emptyFile));
    }
    appendNames(header, names);
    // Ends for FilesInfo and for the header.
    header.append(char(PropertyId::End));
    header.append(char(PropertyId::End));

    if (!options.encodeHeader)
        return writeAll(device, finishArchive(packed, header));
    // The header becomes the packed stream of a folder of its own (with the padding behind it),
    // described by the next header.
    const quint64 stored = quint64(header.size()) + options.encodedHeaderPadding;
    QByteArray encoded;
    encoded.append(char(PropertyId::EncodedHeader));
    // The header's packed stream begins where the file data ends.
    appendPackInfo(encoded, quint64(packed.size()), {stored});
    encoded.append(char(PropertyId::UnpackInfo));
    encoded.append(char(PropertyId::Folder));
    appendNumber(encoded, 1);
    encoded.append(char(0));  // not external
    appendNumber(encoded, 1); // one coder: copy
    // Coder flag byte 1, meaning a one-byte id, then id 0, the copy coder.
    encoded.append(char(1));
    encoded.append(char(0));
    encoded.append(char(PropertyId::CodersUnpackSize));
    appendNumber(encoded, options.encodedHeaderSize ? options.encodedHeaderSize : stored);
    // The folder CRC covers the header alone, so it is only written when no padding follows the
    // header inside the folder.
    if (options.encodedHeaderPadding == 0) {
        encoded.append(char(PropertyId::Crc));
        encoded.append(char(1));
        appendUInt32(encoded, crc32Of(header));
    }
    encoded.append(char(PropertyId::End));
    encoded.append(char(PropertyId::End));
    // The signature header points past the file data, the header and its padding to the encoded
    // header, which is written last.
    if (!writeAll(device, signatureHeader(quint64(packed.size()) + stored, encoded) + packed + header))
        return false;
    // Padding goes out in 1 MiB blocks, so 2.5 MiB of padding is written as 1 MiB, 1 MiB and 0.5
    // MiB without being held in memory whole.
    const QByteArray zeros(1 << 20, '\0');
    for (quint64 left = options.encodedHeaderPadding; left > 0;) {
        const int n = int(std::min<quint64>(left, quint64(zeros.size())));
        if (device->write(zeros.constData(), n) != n)
            return false;
        left -= quint64(n);
    }
    return writeAll(device, encoded);
}

// The folder record is copied as given after the external byte, so any coder chain or bond layout
// can be built; the one file gets no SubStreamsInfo, hence no checksum, and no empty-stream
// vectors.
QByteArray makeOneFolderArchive(const QString &name, const HandMadeFolder &folder)
{
    QByteArray packed;
    for (const QByteArray &s : folder.packStreams)
        packed.append(s);
    QByteArray header;
    header.append(char(PropertyId::Header));
    header.append(char(PropertyId::MainStreamsInfo));
    appendPackInfo(header, 0, sizesOf(folder.packStreams));
    header.append(char(PropertyId::UnpackInfo));
    header.append(char(PropertyId::Folder));
    appendNumber(header, 1);
    header.append(char(0)); // not external
    header.append(folder.record);
    header.append(char(PropertyId::CodersUnpackSize));
    // One unpack size per coder output, in the order the caller lists them.
    for (const quint64 size : folder.unpackSizes)
        appendNumber(header, size);
    header.append(char(PropertyId::End));
    header.append(char(PropertyId::End));
    header.append(char(PropertyId::FilesInfo));
    appendNumber(header, 1);
    appendNames(header, {name});
    header.append(char(PropertyId::End));
    header.append(char(PropertyId::End));
    return finishArchive(packed, header);
}

} // namespace Zindle
