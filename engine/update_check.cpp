// The update check: makes sure the installation root exists (through an elevated copy of this
// program when the caller allows it), fetches the version list with a conditional request on the
// entity tag stored in the first line of the local versions.xml, and fills the versions list.
#include "engine/install_engine.h"

#include "engine/file_replace.h"
#include "engine/installation_files.h"
#include "engine/signed_documents_p.h"
#include "engine/version_list_file_p.h"
#include "net/document_transfer.h"
#include "net/url_path.h"
#include "platform/endpoints.h"
#include "platform/fault_steps.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/verbs.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QXmlStreamReader>

namespace Zindle {

namespace {

// True when the whole document is well-formed XML: a list cut short or broken somewhere is
// never stored in place of the local one.
bool parsesToEnd(const QByteArray &document)
{
    QXmlStreamReader reader(document);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

// Replaces the local list by the server's answer: the tag line (when the server sent a tag), then
// the body, written beside it and moved over it in one step. False when the new list could not
// be stored; the previous list, tag line included, is then untouched.
bool storeVersionList(const QString &path, const QString &entityTag, const QByteArray &body)
{
    return writeFileAtomically(path, versionListContent(entityTag, body));
}

} // namespace

bool InstallEngine::checkForUpdates(bool allowElevation)
{
    const ProgressRange range = observer_->progressScale().versionCheck;
    observer_->notify(
        progressReport(ReportStage::VersionCheck, ReportMessage::CheckingEnvironment, range.start));

    const QString rootPath = root_.absolutePath();
    const bool rootExists =
        QFileInfo(rootPath).isDir() || QDir().mkpath(rootPath) || (allowElevation && createRootElevated());
    if (!rootExists) {
        reportFailure(observer_, ReportStage::VersionCheck, failureAt(Failure::RootNotCreated, rootPath),
                      range.start);
        return false;
    }

    faultStep(FaultStep::RootCreated);
    observer_->notify(
        progressReport(ReportStage::VersionCheck, ReportMessage::CheckingVersions, range.end()));

    // The local list is only read here; a new one replaces it as a whole once it has arrived.
    const QString listPath = root_.absoluteFilePath(VersionListFileName);
    // A temporary copy left by an interrupted run goes first, read-only or not.
    if (QFileInfo(atomicTemporaryPath(listPath)).isFile())
        removeTree(atomicTemporaryPath(listPath));
    QString storedTag;
    {
        // Opening for writing creates a missing list; one marked read-only is read as it is and
        // replaced as a whole later all the same.
        QFile file(listPath);
        if (!file.open(QIODevice::ReadWrite) &&
            !(QFileInfo(listPath).isFile() && file.open(QIODevice::ReadOnly))) {
            reportFailure(observer_, ReportStage::VersionCheck,
                          failureAt(Failure::VersionFileNotOpened, listPath), range.end());
            return false;
        }
        storedTag = readStoredTag(&file);
    }

    versions_.clear();
    selectedIndex_ = -1;

    // The signed channel: the stored list counts only with its stored signature. One without (an
    // installation from before the build had keys, or a broken pair) is asked for afresh, and
    // sets no floor for the signed time of the next list.
    const bool signedChannel = !channelKeys().isEmpty();
    StoredList storedSignature;
    if (signedChannel) {
        storedSignature = checkStoredList(listPath);
        if (!storedSignature.signature.accepted())
            storedTag.clear();
    }
    const auto refuseUnsigned = [&](const FailureRecord &cause) {
        traceFailure(stageStepName(ReportStage::VersionCheck), cause);
        FailureRecord failure = cause;
        failure.code = Failure::VersionListNotFetched;
        reportFailure(observer_, ReportStage::VersionCheck, failure, range.end());
        return false;
    };

    const QUrl listUrl =
        urlFromSegments(endpoints().updateBase, {QStringLiteral("bin"), VersionListFileName});
    DocumentTransfer list(listUrl);
    if (!storedTag.isEmpty())
        list.transfer().setRequestHeader(QStringLiteral("If-None-Match"), storedTag);

    const int status = list.perform();
    DocumentSignature fetchedSignature;
    if (signedChannel && status == 200) {
        // Checked in memory, before anything local changes; a list signed before the newest
        // one accepted here is refused like a failed transfer.
        const FailureRecord cause =
            fetchSignature(listUrl, list.body(), storedSignature.signature.check.time, &fetchedSignature);
        if (cause.failed())
            return refuseUnsigned(cause);
    } else if (signedChannel && status == 304 && !storedSignature.signature.accepted()) {
        return refuseUnsigned(failureAt(storedSignature.present
                                            ? signatureFailure(storedSignature.signature.check.verdict)
                                            : Failure::SignatureMissing,
                                        storedSignaturePath(listPath)));
    }
    if (status == 200 && !parsesToEnd(list.body())) {
        reportFailure(observer_, ReportStage::VersionCheck,
                      transferFailure(Failure::VersionListMalformed, list.transfer(), listUrl), range.end());
        return false;
    }
    if (status == 200) {
        // The signature goes first, with lines for both the old and the new list, so that the
        // local list always has its line beside it; it loses the old lines once the list is in.
        const QString signaturePath = storedSignaturePath(listPath);
        if ((signedChannel &&
             !writeFileAtomically(signaturePath,
                                  transitionalSignatures(fetchedSignature.file, storedSignature))) ||
            !storeVersionList(listPath, list.transfer().responseHeader(QStringLiteral("ETag")),
                              list.body())) {
            // The local list is the version file of this check; one that cannot be written is
            // reported like one that cannot be opened.
            reportFailure(observer_, ReportStage::VersionCheck,
                          failureAt(Failure::VersionListNotStored, listPath), range.end());
            return false;
        }
        if (signedChannel)
            writeFileAtomically(signaturePath, fetchedSignature.file); // the old lines did their job
        faultStep(FaultStep::VersionsStored);
    } else if (status != 304) {
        reportFailure(observer_, ReportStage::VersionCheck,
                      transferFailure(Failure::VersionListNotFetched, list.transfer(), listUrl), range.end());
        return false;
    }
    QFile file(listPath);
    if (!file.open(QIODevice::ReadOnly)) {
        reportFailure(observer_, ReportStage::VersionCheck,
                      failureAt(Failure::VersionFileNotOpened, listPath), range.end());
        return false;
    }
    if (parseVersionList(&file))
        return true;
    // Not reported: the setup application explains it, unless a report came first.
    lastFailure_ = failureAt(Failure::VersionListEmpty, listPath);
    traceFailure(stageStepName(ReportStage::VersionCheck), lastFailure_);
    return false;
}

bool InstallEngine::createRootElevated()
{
    const QString rootPath = root_.absolutePath();
    runElevatedAndWait(executableInfo().absoluteFilePath(),
                       {QLatin1String(CreateDirectoryVerb), QDir::toNativeSeparators(rootPath)});
    return QFileInfo(rootPath).isDir();
}

} // namespace Zindle
