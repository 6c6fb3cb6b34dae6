// Uninstallation: removes what the installation put into its root, its registry entries and its
// desktop shortcuts, while a ticker thread keeps the window's progress moving, and hands the
// running launcher (and the root, which the copy removes only when it is empty by then) to a
// temporary copy of this program, because a running program cannot delete its own file.
#include "engine/install_engine.h"

#include "engine/file_replace.h"
#include "engine/installation_files.h"
#include "engine/launcher_placement_p.h"
#include "engine/version_folders_p.h"
#include "platform/detached_thread.h"
#include "platform/fault_steps.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/verbs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace Zindle {

namespace {

// Shared by the uninstalling thread and the ticker: 0 while working, 1 when the uninstalling
// thread asks the ticker to stop, 2 once the ticker has stopped.
struct TickerRecord
{
    ProgressObserver *observer = nullptr;
    std::atomic<int32_t> counter{0};
};

void runTicker(std::shared_ptr<TickerRecord> record)
{
    const ProgressRange tick = record->observer->progressScale().uninstallTick;
    float progress = tick.start;
    while (record->counter.load() == 0) {
        progress += tick.span;
        record->observer->notify(
            progressReport(ReportStage::Uninstall, ReportMessage::Uninstalling, progress));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    record->counter.fetch_add(1);
}

// The root's entries that provably belong to the installation: the files the tool itself writes
// in the root, and the version folders that isOwnedVersionFolder accepts. Everything else in the
// root is the user's, whatever its name.
class InstallationEntries
{
public:
    explicit InstallationEntries(const QDir &root)
    {
        for (const QString &name : {QString(LauncherFileName), LauncherFileName + PendingLauncherSuffix,
                                    QString(VersionListFileName)})
            files_.insert(name.toLower());
        files_.insert(LauncherTemporaryName.toLower());
        files_.insert(atomicTemporaryPath(VersionListFileName).toLower());
        files_.insert(QString(VersionSignatureFileName).toLower());
        files_.insert(atomicTemporaryPath(VersionSignatureFileName).toLower());

        QSet<QString> listed;
        InstallEngine list(root.absolutePath());
        if (list.loadCachedVersions()) {
            for (const ClientVersion &version : list.versions()) {
                if (!version.version().isEmpty())
                    listed.insert(version.version());
            }
        }
        const QStringList folders =
            root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QString &folder : folders) {
            if (isOwnedVersionFolder(root.absoluteFilePath(folder), listed.contains(folder)))
                folders_.insert(folder.toLower());
        }
    }

    // Whether the entry is one of them (a file by a file's name, a folder by a folder's name).
    bool owns(const QFileInfo &entry) const
    {
        const QString name = entry.fileName().toLower();
        return entry.isDir() ? folders_.contains(name) : files_.contains(name);
    }

private:
    QSet<QString> files_;
    QSet<QString> folders_;
};

} // namespace

QString handoverRecordKey(const QString &programPath)
{
    return QStringLiteral("PendingHandovers/") +
           QString::fromLatin1(QCryptographicHash::hash(QDir::cleanPath(programPath).toLower().toUtf8(),
                                                        QCryptographicHash::Md5)
                                   .toHex());
}

bool InstallEngine::uninstall()
{
    auto ticker = std::make_shared<TickerRecord>();
    ticker->observer = observer_;
    // Without a ticker the work goes on all the same, only the progress does not move.
    const bool tickerRuns = startDetachedThread("ticker-thread", [ticker] { runTicker(ticker); });

    const QFileInfo program = executableInfo();
    const QString programPath = program.absoluteFilePath();
    const bool programInRoot = QDir::cleanPath(program.absolutePath())
                                   .compare(QDir::cleanPath(root_.absolutePath()), Qt::CaseInsensitive) == 0;

    // Only what the installation owns is deleted; the user's own files in the root stay.
    const InstallationEntries owned(root_);
    const QFileInfoList entries =
        root_.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (!owned.owns(entry))
            continue;
        if (entry.isDir())
            removeVersionFolder(entry.absoluteFilePath());
        else
            removeTree(entry.absoluteFilePath());
    }
    faultStep(FaultStep::FilesRemoved);

    InstallationUninstallEntry uninstallEntry;
    uninstallEntry.remove(QString());
    uninstallEntry.sync();

    ProtocolStore protocolStore;
    protocolStore.remove(QString());
    protocolStore.sync();
    faultStep(FaultStep::RegistryRemoved);

    // A hand-over record of this installation's launcher would outlive it for nothing.
    ProductStore productStore;
    productStore.remove(handoverRecordKey(programPath));
    productStore.remove(handoverRecordKey(root_.absoluteFilePath(LauncherFileName)));
    productStore.sync();

    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QFile::remove(desktop + QLatin1Char('/') + EarlierShortcutFileName);
    QFile::remove(desktop + QLatin1Char('/') + ShortcutFileName);

    ticker->counter.fetch_add(1);
    while (tickerRuns && ticker->counter.load() != 2)
        std::this_thread::yield();

    // The root itself goes only when nothing but the running program and entries of the
    // installation that were in use is left in it.
    bool rootHoldsOnlyOurs = true;
    const QFileInfoList left =
        root_.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : left) {
        const bool isProgram =
            programInRoot && entry.fileName().compare(program.fileName(), Qt::CaseInsensitive) == 0;
        if (!isProgram && !owned.owns(entry))
            rootHoldsOnlyOurs = false;
    }

    QVector<ReplaceGroup> deletions;
    // The program can only go once this process has ended, which takes the statistics report
    // and the closing of the window (a second or more): 50 tries, 10 s, instead of 2 s.
    if (programInRoot)
        deletions.append({QDir::toNativeSeparators(programPath), DeleteMarker, 50, false});
    // The root was checked a moment ago, but the copy runs seconds later: a download finishing
    // into a root that is the user's Downloads folder must not go with it. Every entry of the
    // installation that could go is gone already, so the copy removes the root only when empty.
    if (rootHoldsOnlyOurs)
        deletions.append({QDir::toNativeSeparators(root_.absolutePath()), RemoveEmptyMarker, 5, false});
    if (!deletions.isEmpty())
        runFromTempCopy(replaceArguments(deletions));
    return true;
}

} // namespace Zindle
