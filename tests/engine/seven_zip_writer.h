// Builds small .7z archives byte by byte for the tests: every non-empty file is a folder of its
// own stored with the copy coder (or all of them one solid folder), so names, checksums, coder ids,
// header shapes and sizes can be anything a hostile or broken archive might carry.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

namespace Zindle {

struct HandMadeEntry
{
    QString name;
    QByteArray data;
    bool directory = false;
    // An empty entry stored as a stream of no bytes in the folder (solid archives), not as an
    // empty file without a stream.
    bool inFolder = false;
    // The unpacked size the header claims for the entry and its folder when it is not 0 (not in
    // solid archives); the data stored stays as given.
    quint64 claimedSize = 0;
};

struct HandMadeOptions
{
    // Coder id of every folder; {0x00} is the copy coder, anything unknown is undecodable.
    QByteArray coderId = QByteArray(1, '\0');
    // Store a per-file checksum; with wrongChecksum it does not match the data.
    bool storeChecksums = true;
    bool wrongChecksum = false;
    // Every stream in one folder, one after another.
    bool solid = false;
    // The header stored as an encoded header: a copy-coded folder of its own after the packed
    // streams; it claims encodedHeaderSize unpacked bytes when that is not 0.
    bool encodeHeader = false;
    quint64 encodedHeaderSize = 0;
    // Zero bytes stored behind an encoded header inside its folder (no folder checksum then).
    quint64 encodedHeaderPadding = 0;
};

QByteArray makeHandMadeArchive(const QList<HandMadeEntry> &entries, const HandMadeOptions &options = {});
// The same archive written to a device piece by piece (the padding in blocks of 1 MiB); false when
// the device takes less than it is given.
bool writeHandMadeArchive(QIODevice *device, const QList<HandMadeEntry> &entries,
                          const HandMadeOptions &options = {});

// A folder described as the header stores it: the coder count, the coders with their properties,
// the bonds and the packed stream indices (everything after the "external" byte), its packed
// streams and one unpacked size per coder output.
struct HandMadeFolder
{
    QByteArray record;
    QList<QByteArray> packStreams;
    QList<quint64> unpackSizes;
};

// An archive of one entry, name, whose data is the folder's main output.
QByteArray makeOneFolderArchive(const QString &name, const HandMadeFolder &folder);

// CRC-32 (the polynomial of 7z and zip).
quint32 crc32Of(const QByteArray &data);

} // namespace Zindle
