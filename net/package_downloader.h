// The package downloader: makes sure every package of the chosen version lies in the per-user
// package cache as a complete, MD5-verified .7z file, fetching missing ones from the two package
// sources in turn, and reports progress once per second from a thread of its own.
#pragma once

#include "net/package_info.h"
#include "platform/failure.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>

namespace Zindle {

class ProgressObserver;

// A file that adds every byte it accepts to a shared atomic counter.
class CountingFile : public QFile
{
public:
    explicit CountingFile(std::atomic<qint64> *written) : written_(written) {}
    ~CountingFile() override;

protected:
    qint64 writeData(const char *data, qint64 length) override;

private:
    std::atomic<qint64> *written_;
};

// The download URLs of a package, in the order they are tried (HTTP component host first,
// then the HTTPS package host); name and build number are percent-encoded path segments.
QList<QUrl> packageSourceUrls(const PackageInfo &package);

// True when the cached final file exists, can be read and its MD5 equals the record's hash.
bool verifyPackage(const PackageInfo &package);

// The remote size in bytes from the first source answering a HEAD request with 200: -1 when the
// server sent no length, 0 when it cannot be read; -1 when no source answered 200. `failure`, when
// given, receives the record of the last source asked (PackageSizeUnknown).
qint64 queryPackageSize(const PackageInfo &package, FailureRecord *failure = nullptr);

// Downloads the package into "<final>.partial" through `file` (truncated before each source)
// and renames it to the final file once a source delivered status 200 with the right MD5.
// Each source's body is held to the length it announces; when `expectedSize` is positive (the
// size the size query returned), a body without a length that grows beyond it fails at once.
// False when the package directory cannot be
// created, the final file cannot be replaced, the partial file cannot be opened, or both sources failed (the
// partial file then stays, still open in `file`, except after a body that grew beyond `expectedSize`: then it
// is closed and removed).
// On failure `failure`, when given, receives the record (PackageNotDownloaded): the last source's
// transfer, or the cache file or folder that could not be written.
bool downloadPackage(const PackageInfo &package, QFile &file, qint64 expectedSize = -1,
                     FailureRecord *failure = nullptr);

// The download stage over the manifest's packages in order. True when every package is cached
// and verified; false after the first failure, which has then been reported to the observer
// (stage 2, PackageSizeUnknown or PackageNotDownloaded, the package as subject). No progress
// report is made after this returns.
bool runDownloadStage(const QList<PackageInfo> &packages, ProgressObserver *observer);

} // namespace Zindle
