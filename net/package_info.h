// One package of a client version, as the manifest names it: what the downloader fetches and
// verifies and what the installation pipeline extracts. A value type: copies share their data.
// The package model belongs to this layer, below the engine: the record is the downloader's unit
// of work and its place in the per-user package cache, and the engine builds its versions from it.
// Building a record creates its cache folder on purpose (the cache layout is fixed here, once).
#pragma once

#include <QByteArray>
#include <QString>

struct PackageInfo
{
    // Builds the record and creates its package directory <data directory>/packages/<name>
    // (make-path). When that fails the record keeps the data directory itself as its package
    // directory. The name must already have been checked with isSafeSegment.
    PackageInfo(const QString &name, const QString &version, const QString &no, const QString &hashText);
    PackageInfo() = default;

    QString name;
    QString version;
    QString no;               // the server-side build number
    QByteArray hash;          // expected MD5 of the package file, decoded from hexadecimal
    QString packageDirectory; // forward slashes

    // <package directory>/<version>.7z
    QString finalFilePath() const;
    // <package directory>/<version>.7z.partial
    QString partialFilePath() const;
};

// Decodes a hexadecimal digest from its last character backwards: characters that are not
// hexadecimal digits are skipped, pairs are formed from the end, and an odd count leaves the
// single leading digit as a byte of its own. Never fails (garbage gives an empty array).
QByteArray decodeHashText(const QString &text);
