// One package of a client version, as the manifest names it: what the downloader fetches and
// verifies and what the installation pipeline extracts. A value type: copies share their data.
// net/ owns the package model: the record is the downloader's unit of work and its place in the
// per-user package cache (whose layout is fixed here, once), and the engine builds its versions
// from it. Building a record touches no disk; the downloader creates the package directory before
// it writes the first byte into it.
#pragma once

#include <QByteArray>
#include <QString>

namespace Zindle {

struct PackageInfo
{
    // Builds the record with its package directory <data directory>/packages/<name>, which it does
    // not create. The name must already have been checked with isSafeSegment.
    PackageInfo(const QString &name, const QString &version, const QString &no, const QString &hashText);
    PackageInfo() = default;

    QString name;
    QString version;
    QString no;               // the server-side build number
    QByteArray hash;          // expected MD5 of the package file, decoded from hexadecimal
    QString packageDirectory; // forward slashes
    // From a signed manifest only (the signed channel): the package file's SHA-256 (32 bytes) and
    // size in bytes, which then bind it beside the MD5; empty and -1 otherwise.
    QByteArray sha256;
    qint64 size = -1;

    // <package directory>/<version>.7z
    QString finalFilePath() const;
    // <package directory>/<version>.7z.partial
    QString partialFilePath() const;
    // Creates the package directory and the folders above it when they are missing; false when
    // it is not a directory afterwards (a file in its place, a name the file system refuses).
    bool createPackageDirectory() const;
};

// Decodes a hexadecimal digest from its last character backwards: characters that are not
// hexadecimal digits are skipped, pairs are formed from the end, and an odd count leaves the
// single leading digit as a byte of its own. Never fails (garbage gives an empty array).
QByteArray decodeHashText(const QString &text);

} // namespace Zindle
