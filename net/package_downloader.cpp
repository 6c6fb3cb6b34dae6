// The package downloader: cache verification, the remote size query, the download of one
// package through its ".partial" file, and the download stage with its progress thread.
#include "net/package_downloader.h"

#include "net/http_transfer.h"
#include "net/progress_observer.h"
#include "net/url_path.h"
#include "net/volume_space.h"
#include "platform/endpoints.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace Zindle {

namespace {

// Shared by the download stage and its progress thread; freed by whichever lets go last.
struct DownloadProgress
{
    std::mutex lock; // guards currentName and every notify of the download phase
    qint64 total = 0;
    std::atomic<qint64> written{0};
    QDateTime started;
    ProgressObserver *observer = nullptr;
    QString currentName;
    std::atomic<int> stop{0};
};

// The point of the whole run that `written` of `total` bytes reach in the download's range.
float stageFraction(const ProgressObserver *observer, qint64 written, qint64 total)
{
    return observer->progressScale().download.at(float(written) / float(total));
}

// Whole seconds of a remaining time; -1 (shown as "INF") when it does not fit.
qint64 wholeSeconds(double remaining)
{
    if (!(remaining > -9.0e18 && remaining < 9.0e18))
        return -1;
    return qint64(remaining);
}

void reportProgressEverySecond(std::shared_ptr<DownloadProgress> progress)
{
    while (progress->stop.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const qint64 elapsed = progress->started.msecsTo(QDateTime::currentDateTime());
        const qint64 written = progress->written.load();
        const double speed = elapsed > 0 ? double(written) / (double(elapsed) / 1000.0) : 0.0;
        const double remaining = std::fabs(speed) <= 1e-12 ? -1.0 : double(progress->total - written) / speed;
        const qint64 seconds = wholeSeconds(remaining);

        std::lock_guard<std::mutex> guard(progress->lock);
        if (progress->stop.load() != 0)
            break;
        Report report = progressReport(ReportStage::Download, ReportMessage::Downloading,
                                       stageFraction(progress->observer, written, progress->total),
                                       progress->currentName);
        report.bytesPerSecond = speed;
        report.secondsLeft = seconds;
        progress->observer->notify(report);
    }
}

// Empties the partial file and puts the position at its start.
bool startOver(QFile &file)
{
    return file.resize(0) && file.seek(0);
}

// Asks one source for the package's size (HEAD). The answer's status and length; the record of
// the request in `failure` (with `code`).
int askSize(const QUrl &url, qint64 *bytes, FailureRecord *failure, Failure code)
{
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    HttpTransfer http;
    http.prepare(url, &sink);
    const int status = http.performHead();
    *bytes = http.contentLength();
    if (failure)
        *failure = transferFailure(code, http, url);
    return status;
}

} // namespace

qint64 packageTimeLimitSeconds(qint64 bytes)
{
    const qint64 atFloor = bytes <= 0 ? 0 : (bytes - 1) / PackageFloorBytesPerSecond + 1;
    return stallTimeoutSeconds() + atFloor;
}

CountingFile::~CountingFile()
{
    close();
}

qint64 CountingFile::writeData(const char *data, qint64 length)
{
    const qint64 accepted = QFile::writeData(data, length);
    if (accepted > 0 && written_)
        written_->fetch_add(accepted);
    return accepted;
}

QList<QUrl> packageSourceUrls(const PackageInfo &package)
{
    const Endpoints &e = endpoints();
    const QString file = package.name + QLatin1Char('_') + package.no + QStringLiteral(".7z");
    return {urlFromSegments(e.componentBase, {QStringLiteral("component"), package.name, package.no, file}),
            urlFromSegments(e.packageBase, {package.name, package.no, file})};
}

bool verifyPackage(const PackageInfo &package)
{
    QFile file(package.finalFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A package of a signed manifest must also have its signed size and SHA-256.
    if (package.size >= 0 && file.size() != package.size)
        return false;
    QCryptographicHash digest(QCryptographicHash::Md5);
    QCryptographicHash strong(QCryptographicHash::Sha256);
    const bool signedDigest = !package.sha256.isEmpty();
    char block[1024];
    qint64 count;
    while ((count = file.read(block, sizeof block)) > 0) {
        digest.addData(block, int(count));
        if (signedDigest)
            strong.addData(block, int(count));
    }
    return digest.result() == package.hash && (!signedDigest || strong.result() == package.sha256);
}

namespace {

// The signed channel's check of a delivered body whose MD5 matched: its size and SHA-256 against
// the signed manifest's (nothing to check for a package of an unsigned one). Reads the file back
// from its first byte. None when it holds; otherwise the cause, which goes to the trail.
FailureRecord checkSignedPackage(const PackageInfo &package, QFile &file, const QUrl &url)
{
    if (package.size >= 0 && file.size() != package.size)
        return failureAt(Failure::PackageSizeMismatch, url.toString(QUrl::FullyEncoded));
    if (package.sha256.isEmpty())
        return FailureRecord();
    QCryptographicHash strong(QCryptographicHash::Sha256);
    if (!file.seek(0) || !strong.addData(&file) || strong.result() != package.sha256)
        return failureAt(Failure::PackageSha256Mismatch, url.toString(QUrl::FullyEncoded));
    return FailureRecord();
}

} // namespace

qint64 queryPackageSize(const PackageInfo &package, FailureRecord *failure, SourceSize *answered)
{
    const QList<QUrl> urls = packageSourceUrls(package);
    for (int i = 0; i < urls.size(); ++i) {
        qint64 bytes = 0;
        if (askSize(urls.at(i), &bytes, failure, Failure::PackageSizeUnknown) == 200) {
            if (answered)
                *answered = SourceSize{i, bytes};
            return bytes;
        }
    }
    if (answered)
        *answered = SourceSize();
    return -1;
}

bool downloadPackage(const PackageInfo &package, QFile &file, const SourceSize &known, FailureRecord *failure)
{
    FailureRecord ignored;
    FailureRecord &record = failure ? *failure : ignored;
    // The cache folder is made here, where the first byte goes into it.
    if (!package.createPackageDirectory()) {
        record = failureAt(Failure::PackageNotDownloaded, package.packageDirectory);
        return false;
    }
    const QString finalPath = package.finalFilePath();
    if (QFile::exists(finalPath) && !QFile::remove(finalPath)) {
        record = failureAt(Failure::PackageNotDownloaded, finalPath);
        return false;
    }
    file.setFileName(package.partialFilePath());
    bool grewTooLarge = false;
    const QList<QUrl> urls = packageSourceUrls(package);
    for (int i = 0; i < urls.size(); ++i) {
        const QUrl &url = urls.at(i);
        // Every source starts from the first byte; nothing is resumed.
        if (file.isOpen() && !startOver(file)) {
            record = failureAt(Failure::PackageNotDownloaded, file.fileName());
            return false;
        }
        // Each answer is held to the size its own source gave, which the answer cannot inflate;
        // a first source with a stale, smaller file does not cut the second source's right one.
        // A source that answers without a length is held to the other source's size.
        // The signed size, when the manifest gives one, binds every source: none can make it larger.
        qint64 size = package.size > 0 ? package.size : known.bytes;
        if (package.size <= 0 && i != known.source) {
            qint64 asked = 0;
            if (askSize(url, &asked, &record, Failure::PackageNotDownloaded) != 200)
                continue;
            if (asked > 0)
                size = asked;
        }
        if (size <= 0) {
            if (i == known.source || package.size > 0)
                record = failureAt(Failure::PackageNotDownloaded, url.toString(QUrl::FullyEncoded));
            continue;
        }
        // Nothing is written that cannot fit; a partial file left by an earlier run makes room
        // as it is truncated.
        const VolumeSpace space = volumeSpace(package.packageDirectory);
        const qint64 reusable = file.isOpen() ? 0 : QFileInfo(file.fileName()).size();
        if (space.available >= 0 && size - reusable > space.available) {
            record = failureAt(Failure::PackageDoesNotFit, space.root);
            continue;
        }
        if (!file.isOpen() && (!file.open(QIODevice::ReadWrite) || !startOver(file))) {
            record = failureAt(Failure::PackageNotDownloaded, file.fileName());
            return false;
        }
        HttpTransfer http;
        http.prepare(url, &file);
        http.setBodyLimit(size);
        http.setTimeLimit(packageTimeLimitSeconds(size));
        const int status = http.perform();
        bool delivered = status == 200 && http.bodyDigest() == package.hash;
        if (package.size > 0 && status == HttpTransfer::BodyTooLarge)
            traceFailure(stageStepName(ReportStage::Download),
                         failureAt(Failure::PackageSizeMismatch, url.toString(QUrl::FullyEncoded)));
        if (delivered && (package.size >= 0 || !package.sha256.isEmpty()) && file.flush()) {
            const FailureRecord cause = checkSignedPackage(package, file, url);
            if (cause.failed()) {
                traceFailure(stageStepName(ReportStage::Download), cause);
                delivered = false;
            }
        }
        // The digest covers what the file accepted into its buffer; only a successful flush
        // puts those bytes on disk.
        if (delivered && file.flush()) {
            if (file.rename(finalPath))
                return true;
            record = failureAt(Failure::PackageNotDownloaded, finalPath);
            return false;
        }
        record = transferFailure(Failure::PackageNotDownloaded, http, url);
        if (delivered)
            record.path = file.fileName(); // the bytes arrived but could not be written out
        grewTooLarge = grewTooLarge || status == HttpTransfer::BodyTooLarge;
    }
    // A source that sent more than its size does not leave its bytes on the disk.
    if (grewTooLarge) {
        file.close();
        file.remove();
    }
    return false;
}

bool runDownloadStage(const QList<PackageInfo> &packages, ProgressObserver *observer)
{
    observer = orNullObserver(observer);
    const ProgressRange range = observer->progressScale().download;

    qint64 total = 0;
    QList<PackageInfo> pending;
    QList<SourceSize> pendingSizes;
    for (const PackageInfo &package : packages) {
        observer->notify(progressReport(ReportStage::Download, ReportMessage::StartingDownload, range.start,
                                        package.name));
        if (verifyPackage(package))
            continue;
        FailureRecord failure;
        SourceSize answered;
        const qint64 size = queryPackageSize(package, &failure, &answered);
        if (size <= 0) {
            failure.code = Failure::PackageSizeUnknown;
            reportFailure(observer, ReportStage::Download, failure, range.start, package.name);
            return false;
        }
        // A signed size, when the manifest gives one, is the package's size whatever a source says.
        const qint64 bound = package.size > 0 ? package.size : size;
        total += bound;
        pending.append(package);
        pendingSizes.append(answered);
    }
    if (pending.isEmpty())
        return true;

    auto progress = std::make_shared<DownloadProgress>();
    progress->total = total;
    progress->started = QDateTime::currentDateTime();
    progress->observer = observer;
    try {
        std::thread(reportProgressEverySecond, progress).detach();
    } catch (const std::system_error &) {
        // No progress reports this time; the downloads themselves go on.
    }

    for (int i = 0; i < pending.size(); ++i) {
        const PackageInfo &package = pending.at(i);
        {
            std::lock_guard<std::mutex> guard(progress->lock);
            progress->currentName = package.name;
        }
        bool downloaded;
        FailureRecord failure;
        {
            CountingFile file(&progress->written);
            downloaded = downloadPackage(package, file, pendingSizes.at(i), &failure);
        }
        if (!downloaded) {
            std::lock_guard<std::mutex> guard(progress->lock);
            reportFailure(observer, ReportStage::Download, failure,
                          stageFraction(observer, progress->written.load(), progress->total), package.name);
            progress->stop.fetch_add(1);
            return false;
        }
    }
    // Raised under the lock: once this returns, no progress report can reach the observer.
    std::lock_guard<std::mutex> guard(progress->lock);
    progress->stop.fetch_add(1);
    return true;
}

} // namespace Zindle
