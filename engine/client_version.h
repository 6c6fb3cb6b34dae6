// One installable version of the client: the version string and prefetch flag from the version
// list, and, once a manifest has been accepted, its packages and entry function. A value type:
// copies share their data until one of them changes (every member is implicitly shared).
#pragma once

#include "net/package_info.h"
#include "platform/command_handler.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>

namespace Zindle {

class ProgressObserver;

class ClientVersion
{
public:
    // A listed version: prefetch is set only when prefetchText is exactly "true". The version
    // directory is the root joined with the version string (the root itself for an empty one).
    // The observer is not owned and may be null for a version that is never reported on.
    ClientVersion(const QDir &root, ProgressObserver *observer, const QString &version,
                  const QString &prefetchText);

    // Reads a manifest document. Accepted when it is well-formed to its end, both entry values
    // are non-empty and every name in it (package name, version and build number) is safe; then
    // the bytes, the package list and the entry values replace the old ones and the result is
    // true. Rejected: false, and this version keeps its previous content. A manifest that came
    // signed (`signedManifest`, the signed channel) must also give every taken package a
    // `sha256` (64 hex digits) and a `size` (plain decimal above 0), which the packages then
    // carry; otherwise those attributes are ignored, as they always were.
    bool parseManifest(const QByteArray &bytes, bool signedManifest = false);

    // Loads manifest.xml of the installed version. False when the version directory or the file
    // is missing or unreadable, the manifest is rejected, or the entry file does not exist.
    bool loadManifest();

    // Fetches "/bin/manifest/<version>.xml" and parses it (reports through the observer).
    // False when the transfer fails or the document is rejected.
    bool fetchManifest();

    // fetchManifest, the download stage and installPackages, stopping at the first failure;
    // false when any of them fails.
    bool runPipeline();

    // Extracts every package into the version directory, writes manifest.xml last and places the
    // launcher in the root. False when a package cannot be extracted or manifest.xml cannot be
    // written.
    bool installPackages();

    // True when the entry module can be opened for reading and writing without sharing, i.e. no
    // running client holds it; false when it is in use or missing.
    bool isEntryModuleFree() const;

    // Loads the entry module (loading the manifest first when needed) and returns its entry
    // function; nullptr when the manifest, the module or the export is missing.
    CommandHandler resolveEntryFunction();

    QString version() const { return version_; }
    bool prefetch() const { return prefetch_; }
    QDir root() const { return root_; }
    // Absolute path of the version directory, forward slashes.
    QString versionDirectory() const { return versionDirectory_; }
    ProgressObserver *observer() const { return observer_; }
    QByteArray manifestBytes() const { return manifestBytes_; }
    QList<PackageInfo> packages() const { return packages_; }
    QString entryFile() const { return entryFile_; }
    QString entryFunction() const { return entryFunction_; }

    // Absolute path of manifest.xml in the version directory.
    QString manifestPath() const;
    // Absolute path of the entry file inside the version directory; empty while no manifest is
    // loaded.
    QString entryFilePath() const;

private:
    QDir root_;
    QString versionDirectory_;
    ProgressObserver *observer_ = nullptr;
    QString version_;
    bool prefetch_ = false;
    QByteArray manifestBytes_;
    QList<PackageInfo> packages_;
    QString entryFile_;
    QString entryFunction_;
};

} // namespace Zindle
