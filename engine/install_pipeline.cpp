// The installation pipeline: choosing the version to install, fetching its manifest, having its
// packages downloaded and verified, extracting them into the version directory and finishing the
// version with its launcher in the root and its manifest.xml, written last.
#include "engine/install_engine.h"

#include "engine/archive_reader.h"
#include "engine/launcher_placement.h"
#include "net/http_transfer.h"
#include "net/package_downloader.h"
#include "net/url_path.h"
#include "platform/endpoints.h"

#include <QBuffer>
#include <QFile>
#include <QUrl>

#include <vector>

namespace {

// The observer a version reports to; a version built without one reports nowhere.
ProgressObserver &reporterOf(ProgressObserver *observer)
{
    static NullObserver silent;
    return observer ? *observer : silent;
}

// Writes the whole document and closes the file; false when any byte is missing or the close
// fails, in which case the caller removes the file.
bool writeCompletely(QFile &file, const QByteArray &bytes)
{
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

} // namespace

bool InstallEngine::installBest(bool updateOnly)
{
    selectedIndex_ = -1;
    if (versions_.isEmpty())
        return false;

    std::vector<int> candidates;
    for (int i = 0; i < versions_.size(); ++i) {
        if (versions_.at(i).prefetch())
            candidates.push_back(i);
    }
    candidates.push_back(0);

    for (const int index : candidates) {
        ClientVersion &candidate = versions_[index];
        bool result = false;
        if (!(updateOnly && candidate.loadManifest()))
            result = candidate.runPipeline();
        if (updateOnly || result) {
            selectedIndex_ = index;
            return result;
        }
    }
    return false;
}

bool ClientVersion::runPipeline()
{
    return fetchManifest() && runDownloadStage(packages_, &reporterOf(observer_)) && installPackages();
}

bool ClientVersion::fetchManifest()
{
    ProgressObserver *reporter = &reporterOf(observer_);
    reporter->notify(1, 0, QStringLiteral("开始下载清单"), 0.05f);

    const QUrl url =
        urlFromSegments(endpoints().updateBase, {QStringLiteral("bin"), QStringLiteral("manifest"),
                                                 version_ + QStringLiteral(".xml")});
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    HttpTransfer transfer;
    transfer.prepare(url, &body, ProxyMode::System, QString());
    transfer.setBodyLimit(MaxDocumentBytes);
    if (transfer.perform() != 200) {
        reporter->notify(1, -1, QStringLiteral("下载清单错误"), 0.05f);
        return false;
    }
    if (!parseManifest(body.data())) {
        reporter->notify(1, -2, QStringLiteral("清单解释错误"), 0.05f);
        return false;
    }
    return true;
}

bool ClientVersion::installPackages()
{
    ProgressObserver *reporter = &reporterOf(observer_);
    // A version whose string is not a harmless folder name has no directory to install into.
    if (versionDirectory_.isEmpty())
        return false;
    QDir().mkpath(versionDirectory_);

    const int count = packages_.size();
    for (int i = 0; i < count; ++i) {
        const PackageInfo &package = packages_.at(i);
        // Single precision at every step.
        float share = 0.18f * float(i);
        share /= float(count);
        const float progress = 0.8f + share;
        reporter->notify(3, 0, QStringLiteral("开始安装 %1").arg(package.name), progress);
        QFile archive(package.finalFilePath());
        bool installed = false;
        if (archive.open(QIODevice::ReadOnly)) {
            installed = extractArchive(&archive, versionDirectory_);
            archive.close();
        }
        if (!installed) {
            reporter->notify(3, 0, QStringLiteral("%1 安装失败").arg(package.name), progress);
            return false;
        }
    }

    QFile manifest(manifestPath());
    if (!manifest.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    reporter->notify(3, 0, QStringLiteral("安装即将完成"), 0.99f);

    // The launcher goes into place before the manifest is written, so that a version never
    // counts as installed while the root lacks its launcher.
    const LauncherPlacement placement = placeLauncher(versionDirectory_, root_.absolutePath());
    if (placement == LauncherPlacement::Failed || !writeCompletely(manifest, manifestBytes_)) {
        manifest.close();
        manifest.remove();
        return false;
    }
    return true;
}
