// A minimal 7z writer: signature header, packed streams, then a plain (unencoded) header.
#include "seven_zip_writer.h"

#include <QtEndian>

namespace {

enum PropertyId : char
{
    End = 0x00,
    Header = 0x01,
    MainStreamsInfo = 0x04,
    FilesInfo = 0x05,
    PackInfo = 0x06,
    UnpackInfo = 0x07,
    SubStreamsInfo = 0x08,
    Size = 0x09,
    Crc = 0x0A,
    Folder = 0x0B,
    CodersUnpackSize = 0x0C,
    EmptyStream = 0x0E,
    EmptyFile = 0x0F,
    Name = 0x11,
};

void appendNumber(QByteArray &out, quint64 value)
{
    int extra = 0;
    while (extra < 8 && value >= (quint64(1) << (7 * (extra + 1))))
        ++extra;
    if (extra == 8) {
        out.append(char(0xFF));
    } else {
        const quint8 first = quint8((0xFF00 >> extra) & 0xFF) | quint8(value >> (8 * extra));
        out.append(char(first));
    }
    for (int i = 0; i < extra; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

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

QByteArray bitVector(const QList<bool> &bits)
{
    QByteArray out((bits.size() + 7) / 8, '\0');
    for (int i = 0; i < bits.size(); ++i) {
        if (bits.at(i))
            out[i / 8] = char(out.at(i / 8) | (0x80 >> (i % 8)));
    }
    return out;
}

void appendProperty(QByteArray &out, char id, const QByteArray &data)
{
    out.append(id);
    appendNumber(out, quint64(data.size()));
    out.append(data);
}

} // namespace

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

QByteArray makeHandMadeArchive(const QList<HandMadeEntry> &entries, const HandMadeOptions &options)
{
    QByteArray packed;
    QList<QByteArray> streams;
    QList<bool> emptyStream;
    QList<bool> emptyFile;
    bool anyEmpty = false;
    for (const HandMadeEntry &entry : entries) {
        const bool empty = entry.directory || entry.data.isEmpty();
        emptyStream.append(empty);
        anyEmpty = anyEmpty || empty;
        if (empty) {
            emptyFile.append(!entry.directory);
        } else {
            streams.append(entry.data);
            packed.append(entry.data);
        }
    }

    QByteArray header;
    header.append(Header);
    if (!streams.isEmpty()) {
        header.append(MainStreamsInfo);
        header.append(PackInfo);
        appendNumber(header, 0);
        appendNumber(header, quint64(streams.size()));
        header.append(Size);
        for (const QByteArray &s : streams)
            appendNumber(header, quint64(s.size()));
        header.append(End);

        header.append(UnpackInfo);
        header.append(Folder);
        appendNumber(header, quint64(streams.size()));
        header.append(char(0)); // not external
        for (int i = 0; i < streams.size(); ++i) {
            appendNumber(header, 1);                            // one coder
            header.append(char(options.coderId.size() & 0x0F)); // simple coder, no properties
            header.append(options.coderId);
        }
        header.append(CodersUnpackSize);
        for (const QByteArray &s : streams)
            appendNumber(header, quint64(s.size()));
        header.append(End);

        header.append(SubStreamsInfo);
        if (options.storeChecksums) {
            header.append(Crc);
            header.append(char(1)); // all defined
            for (const QByteArray &s : streams)
                appendUInt32(header, crc32Of(s) ^ (options.wrongChecksum ? 0x1u : 0u));
        }
        header.append(End);
        header.append(End);
    }

    header.append(FilesInfo);
    appendNumber(header, quint64(entries.size()));
    if (anyEmpty) {
        appendProperty(header, EmptyStream, bitVector(emptyStream));
        appendProperty(header, EmptyFile, bitVector(emptyFile));
    }
    QByteArray names(1, '\0'); // not external
    for (const HandMadeEntry &entry : entries) {
        names.append(reinterpret_cast<const char *>(entry.name.utf16()), entry.name.size() * 2);
        names.append(2, '\0');
    }
    appendProperty(header, Name, names);
    header.append(End);
    header.append(End);

    QByteArray startHeader;
    appendUInt64(startHeader, quint64(packed.size()));
    appendUInt64(startHeader, quint64(header.size()));
    appendUInt32(startHeader, crc32Of(header));

    QByteArray archive("7z\xBC\xAF\x27\x1C", 6);
    archive.append(char(0));
    archive.append(char(4));
    appendUInt32(archive, crc32Of(startHeader));
    archive.append(startHeader);
    archive.append(packed);
    archive.append(header);
    return archive;
}
