// The installation pipeline: choosing the version to install, fetching its manifest, having its
// packages downloaded and verified, extracting them into the version directory and finishing the
// version with its launcher in the root and its manifest.xml, moved into place last.
#include "engine/install_engine.h"

#include "engine/extraction.h"
#include "engine/file_replace.h"
#include "engine/launcher_placement_p.h"
#include "engine/signed_documents_p.h"
#include "net/document_transfer.h"
#include "net/package_downloader.h"
#include "net/url_path.h"
#include "platform/endpoints.h"
#include "platform/fault_steps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <vector>

namespace Zindle {

namespace {

// Removes the staging folders that an interrupted extraction left in the version directory.
void removeStagingLeftovers(const QString &versionDirectory)
{
    const QStringList leftovers =
        QDir(versionDirectory)
            .entryList({QStringLiteral(".zindle-extract-*")},
                       QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : leftovers)
        removeTree(versionDirectory + QLatin1Char('/') + name);
}

} // namespace

bool InstallEngine::installBest(bool updateOnly)
{
    selectedIndex_ = -1;
    if (versions_.isEmpty())
        return false;
    // A launcher copy that an interrupted run left half placed.
    QFile::remove(root_.absoluteFilePath(LauncherTemporaryName));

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
    if (!fetchManifest())
        return false;
    faultStep(FaultStep::ManifestFetched);
    if (!runDownloadStage(packages_, orNullObserver(observer_)))
        return false;
    faultStep(FaultStep::Downloaded);
    return installPackages();
}

bool ClientVersion::fetchManifest()
{
    ProgressObserver *reporter = orNullObserver(observer_);
    const float progress = reporter->progressScale().manifest.start;
    reporter->notify(
        progressReport(ReportStage::VersionCheck, ReportMessage::FetchingManifest, progress, version_));

    const QUrl url =
        urlFromSegments(endpoints().updateBase, {QStringLiteral("bin"), QStringLiteral("manifest"),
                                                 version_ + QStringLiteral(".xml")});
    DocumentTransfer manifest(url);
    if (manifest.perform() != 200) {
        reportFailure(reporter, ReportStage::VersionCheck,
                      transferFailure(Failure::ManifestNotFetched, manifest.transfer(), url), progress,
                      version_);
        return false;
    }
    // The signed channel: the manifest is checked before it is read at all, and a refusal is
    // a failed transfer of the manifest (the next candidate is tried where one is).
    const bool signedChannel = !channelKeys().isEmpty();
    if (signedChannel) {
        DocumentSignature signature;
        const FailureRecord cause = fetchSignature(url, manifest.body(), -1, &signature);
        if (cause.failed()) {
            traceFailure(stageStepName(ReportStage::VersionCheck), cause);
            FailureRecord failure = cause;
            failure.code = Failure::ManifestNotFetched;
            reportFailure(reporter, ReportStage::VersionCheck, failure, progress, version_);
            return false;
        }
    }
    if (!parseManifest(manifest.body(), signedChannel)) {
        FailureRecord rejected = transferFailure(Failure::ManifestRejected, manifest.transfer(), url);
        reportFailure(reporter, ReportStage::VersionCheck, rejected, progress, version_);
        return false;
    }
    return true;
}

bool ClientVersion::installPackages()
{
    ProgressObserver *reporter = orNullObserver(observer_);
    const ProgressRange packages = reporter->progressScale().installation;
    const float lastStep = reporter->progressScale().lastStep.start;
    // A version whose string is not a harmless folder name has no directory to install into.
    // The status line stays what it was (nothing is reported); the trail has the cause.
    if (versionDirectory_.isEmpty()) {
        traceFailure(stageStepName(ReportStage::Installation),
                     failureAt(Failure::VersionFolderUnusable, version_));
        return false;
    }
    // The failures below end the install without a failure code: the setup application shows
    // their text as the status line and ends the run when the flow returns false.
    const auto versionFailed = [&](Failure code, const QString &path, float progress) {
        reportFailure(reporter, ReportStage::Installation, failureAt(code, path), progress, version_);
    };
    // A version folder that is a junction or a directory link (another local user may plant one
    // in a shared root) leads somewhere else: nothing is written or deleted through it, not even
    // the waiting manifest, and the extraction would refuse it anyway.
    if (isReparsePoint(versionDirectory_)) {
        versionFailed(Failure::VersionFolderUnusable, versionDirectory_, packages.start);
        return false;
    }
    QDir().mkpath(versionDirectory_);
    removeStagingLeftovers(versionDirectory_);

    // The manifest waits beside its final name while the files arrive: the folder is provably
    // this installation's from now on, but the version counts as installed only once the
    // manifest is moved into place at the very end. An installed manifest.xml of the same
    // version goes before any of its files is replaced.
    const QString finalManifest = manifestPath();
    const QString pendingManifest = atomicTemporaryPath(finalManifest);
    if (!writeFileDurably(pendingManifest, manifestBytes_) ||
        (QFileInfo::exists(finalManifest) && !QFile::remove(finalManifest))) {
        versionFailed(Failure::VersionNotPrepared, pendingManifest, packages.start);
        return false;
    }

    const int count = packages_.size();
    for (int i = 0; i < count; ++i) {
        const PackageInfo &package = packages_.at(i);
        const float progress = packages.atPart(i, count);
        reporter->notify(progressReport(ReportStage::Installation, ReportMessage::InstallingPackage, progress,
                                        package.name));
        QFile archive(package.finalFilePath());
        bool installed = false;
        ExtractionFailure why;
        if (archive.open(QIODevice::ReadOnly)) {
            installed = extractArchive(&archive, versionDirectory_, DecoderMemoryLimit, &why);
            archive.close();
        }
        if (!installed) {
            // The record names the volume that lacks the room, or carries the system's error of
            // the file call that failed (a full disk, a file in the way), so that the trail tells
            // the cause.
            const FailureRecord record = why.volumeTooSmall ? failureAt(Failure::VolumeTooSmall, why.path)
                                                            : failureAt(Failure::PackageNotExtracted,
                                                                        archive.fileName(), why.systemError);
            reportFailure(reporter, ReportStage::Installation, record, progress, package.name);
            return false;
        }
        if (i + 1 < count)
            faultStep(FaultStep::Extracting);
    }
    faultStep(FaultStep::Extracted);

    reporter->notify(progressReport(ReportStage::Installation, ReportMessage::FinishingInstall, lastStep));
    // The launcher goes into place before the manifest, so that a version never counts as
    // installed while the root lacks its launcher.
    const LauncherPlacement placement = placeLauncher(versionDirectory_, root_.absolutePath());
    if (placement == LauncherPlacement::Failed) {
        versionFailed(Failure::LauncherNotPlaced, root_.absoluteFilePath(QStringLiteral("Zindle.exe")),
                      lastStep);
        return false;
    }
    faultStep(FaultStep::LauncherPlaced);
    // Written afresh and moved into place in one step: the manifest is the newest file of the
    // version, and a crash leaves either the waiting one or the final one.
    if (!writeFileAtomically(finalManifest, manifestBytes_)) {
        versionFailed(Failure::ManifestNotStored, finalManifest, lastStep);
        return false;
    }
    faultStep(FaultStep::Installed);
    return true;
}

} // namespace Zindle
