// The package downloader: cache verification, the remote size query, the download of one
// package through its ".partial" file, and the download stage with its progress thread.
#include "net/package_downloader.h"

#include "net/http_transfer.h"
#include "net/progress_observer.h"
#include "net/url_path.h"
#include "platform/endpoints.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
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

float stageFraction(qint64 written, qint64 total)
{
    return float(written) / float(total) * 0.7f + 0.1f;
}

QString downloadErrorText(const QString &name)
{
    return QStringLiteral(u"%1 下载错误").arg(name);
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
        const QString text =
            QStringLiteral(u"正在下载 %1...%2  %3")
                .arg(progress->currentName, formatSpeed(speed), formatRemainingTime(seconds));
        progress->observer->notify(DownloadStage, ReportProgress, text,
                                   stageFraction(written, progress->total));
    }
}

} // namespace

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
    QCryptographicHash digest(QCryptographicHash::Md5);
    char block[1024];
    qint64 count;
    while ((count = file.read(block, sizeof block)) > 0)
        digest.addData(block, int(count));
    return digest.result() == package.hash;
}

qint64 queryPackageSize(const PackageInfo &package)
{
    for (const QUrl &url : packageSourceUrls(package)) {
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        HttpTransfer http;
        http.prepare(url, &sink);
        if (http.performHead() == 200)
            return http.contentLength();
    }
    return -1;
}

bool downloadPackage(const PackageInfo &package, QFile &file, qint64 expectedSize)
{
    // The cache folder is made here, where the first byte goes into it.
    if (!package.createPackageDirectory())
        return false;
    const QString finalPath = package.finalFilePath();
    if (QFile::exists(finalPath) && !QFile::remove(finalPath))
        return false;
    file.setFileName(package.partialFilePath());
    if (!file.open(QIODevice::ReadWrite))
        return false;
    bool grewTooLarge = false;
    for (const QUrl &url : packageSourceUrls(package)) {
        // Every source starts from the first byte; nothing is resumed.
        if (!file.resize(0) || !file.seek(0))
            return false;
        HttpTransfer http;
        http.prepare(url, &file);
        // Each answer is held to the length it announces itself: a first source with a stale,
        // smaller file must not cut the second source's right one. Only a body without a length
        // is held to the size the size query found.
        if (expectedSize > 0)
            http.setUnannouncedBodyLimit(expectedSize);
        const int status = http.perform();
        const bool delivered = status == 200 && http.bodyDigest() == package.hash;
        // The digest covers what the file accepted into its buffer; only a successful flush
        // puts those bytes on disk.
        if (delivered && file.flush())
            return file.rename(finalPath);
        grewTooLarge = grewTooLarge || status == HttpTransfer::BodyTooLarge;
    }
    // A source that sent more than the size query found does not leave its bytes on the disk.
    if (grewTooLarge) {
        file.close();
        file.remove();
    }
    return false;
}

bool runDownloadStage(const QList<PackageInfo> &packages, ProgressObserver *observer)
{
    observer = orNullObserver(observer);

    qint64 total = 0;
    QList<PackageInfo> pending;
    QList<qint64> pendingSizes;
    for (const PackageInfo &package : packages) {
        observer->notify(DownloadStage, ReportProgress, QStringLiteral(u"开始下载"), 0.1f);
        if (verifyPackage(package))
            continue;
        const qint64 size = queryPackageSize(package);
        if (size <= 0) {
            observer->notify(DownloadStage, ReportFailed, downloadErrorText(package.name), 0.1f);
            return false;
        }
        total += size;
        pending.append(package);
        pendingSizes.append(size);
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
        {
            CountingFile file(&progress->written);
            downloaded = downloadPackage(package, file, pendingSizes.at(i));
        }
        if (!downloaded) {
            std::lock_guard<std::mutex> guard(progress->lock);
            observer->notify(DownloadStage, ReportFailed, downloadErrorText(package.name),
                             stageFraction(progress->written.load(), progress->total));
            progress->stop.fetch_add(1);
            return false;
        }
    }
    // Raised under the lock: once this returns, no progress report can reach the observer.
    std::lock_guard<std::mutex> guard(progress->lock);
    progress->stop.fetch_add(1);
    return true;
}

QString formatSpeed(double bytesPerSecond)
{
    static const char *const units[] = {"B/s", "KB/s", "MB/s", "GB/s", "TB/s", "PB/s"};
    const int rows = int(sizeof units / sizeof units[0]);
    double limit = 1024.0;
    int row = 0;
    while (row < rows - 1 && !(bytesPerSecond <= limit)) {
        ++row;
        limit *= 1024.0;
    }
    const double divisor = limit / 1024.0;
    return QStringLiteral("%1 %2").arg(QString::number(bytesPerSecond / divisor, 'f', 2),
                                       QLatin1String(units[row]));
}

QString formatRemainingTime(qint64 seconds)
{
    if (quint64(seconds) > 359999u)
        return QStringLiteral("INF");
    const QLatin1Char zero('0');
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, zero)
        .arg((seconds / 60) % 60, 2, 10, zero)
        .arg(seconds % 60, 2, 10, zero);
}

} // namespace Zindle
