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

// Build setting: the slowest a whole package download may be on average. A package transfer
// ends with status 28 after the stall window plus the package's size at this speed
// (packageTimeLimitSeconds). 1 KiB/s is below the slowest data link still in use (9.6 kbit/s
// mobile data, 1200 B/s), so a real connection never meets the limit; a source that holds the
// minimum speed with bursts can delay a package by no more than that.
const qint64 PackageFloorBytesPerSecond = 1024;

// The total time limit of a package transfer whose source gave `bytes` as its size: the stall
// window plus `bytes` at PackageFloorBytesPerSecond, rounded up. Never fails.
qint64 packageTimeLimitSeconds(qint64 bytes);

// True when the cached final file exists, can be read and its MD5 equals the record's hash.
bool verifyPackage(const PackageInfo &package);

// What one package source answered to its size query.
struct SourceSize
{
    int source = -1;   // its index in packageSourceUrls; -1 when no source answered 200
    qint64 bytes = -1; // the announced length: -1 when it sent none, 0 when it cannot be read
};

// The remote size in bytes from the first source answering a HEAD request with 200: -1 when the
// server sent no length, 0 when it cannot be read; -1 when no source answered 200. `failure`, when
// given, receives the record of the last source asked (PackageSizeUnknown); `answered`, when
// given, which source the size came from.
qint64 queryPackageSize(const PackageInfo &package, FailureRecord *failure = nullptr,
                        SourceSize *answered = nullptr);

// Downloads the package into "<final>.partial" through `file` (truncated before each source)
// and renames it to the final file once a source delivered status 200 with the right MD5.
// Each source's body is held to the size that source gave to its own size query: `known` for the
// source that answered the download stage's query, a new HEAD request for any other (a source that
// answers it without a length is held to `known`'s size). A source whose size cannot be had, or
// whose size does not fit into the free space of the package cache's volume, is not asked for the
// body; a body whose length is announced beyond the size, or that grows beyond it, fails at once,
// and so does one that takes longer than packageTimeLimitSeconds of the size.
// False when the package directory cannot be created, the final file cannot be replaced, the
// partial file cannot be opened, or every source failed (the partial file, when one was made,
// then stays, still open in `file`, except after a body that went beyond its size: then it is
// closed and removed).
// On failure `failure`, when given, receives the record: PackageNotDownloaded with the last source
// asked (its transfer) or the cache file or folder that could not be written, or PackageDoesNotFit
// with the cache's volume as the path when the last source asked gave a size larger than its
// free space.
bool downloadPackage(const PackageInfo &package, QFile &file, const SourceSize &known = SourceSize(),
                     FailureRecord *failure = nullptr);

// The download stage over the manifest's packages in order. True when every package is cached
// and verified; false after the first failure, which has then been reported to the observer
// (stage 2, PackageSizeUnknown, PackageNotDownloaded or PackageDoesNotFit, the package as
// subject). No progress report is made after this returns.
bool runDownloadStage(const QList<PackageInfo> &packages, ProgressObserver *observer);

} // namespace Zindle
