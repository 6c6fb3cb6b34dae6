// Builds small .7z archives byte by byte for the tests: every non-empty file is a folder of its
// own stored with the copy coder, so names, checksums and coder ids can be anything a hostile or
// broken archive might carry.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct HandMadeEntry
{
    QString name;
    QByteArray data;
    bool directory = false;
};

struct HandMadeOptions
{
    // Coder id of every folder; {0x00} is the copy coder, anything unknown is undecodable.
    QByteArray coderId = QByteArray(1, '\0');
    // Store a per-file checksum; with wrongChecksum it does not match the data.
    bool storeChecksums = true;
    bool wrongChecksum = false;
};

QByteArray makeHandMadeArchive(const QList<HandMadeEntry> &entries, const HandMadeOptions &options = {});

// CRC-32 (the polynomial of 7z and zip).
quint32 crc32Of(const QByteArray &data);
