// Uninstallation: removes what the installation put into its root, its registry entries and its
// desktop shortcuts, while a ticker thread keeps the window's progress moving, and hands the
// running launcher (and the root, when nothing of the user's is left in it) to a temporary copy
// of this program, because a running program cannot delete its own file.
#include "engine/install_engine.h"

#include "engine/launcher_placement.h"
#include "platform/locations.h"
#include "platform/process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// The delete marker of the "replace" verb: two double quotes.
const char DeleteMarker[] = "\"\"";

// Shared by the uninstalling thread and the ticker: 0 while working, 1 when the uninstalling
// thread asks the ticker to stop, 2 once the ticker has stopped.
struct TickerRecord
{
    ProgressObserver *observer = nullptr;
    std::atomic<int32_t> counter{0};
};

void runTicker(std::shared_ptr<TickerRecord> record)
{
    float progress = 0.0f;
    while (record->counter.load() == 0) {
        progress += 0.001f;
        record->observer->notify(4, 0, QStringLiteral("正在卸载"), progress);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    record->counter.fetch_add(1);
}

// Deletes a file, making it writable first when it is read-only. False when it stays.
bool removeFile(const QString &path)
{
    if (QFile::remove(path))
        return true;
    QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteUser | QFile::WriteOwner);
    return QFile::remove(path);
}

// Deletes a directory with everything in it; files that cannot be deleted stay, the rest goes.
void removeTree(const QString &path)
{
    QDir(path).removeRecursively();
}

// Lower-case names of the root's entries that belong to the installation: its own files, every
// version listed in versions.xml and every folder that holds a manifest.xml.
QSet<QString> installationEntries(const QDir &root)
{
    QSet<QString> names;
    for (const char *name : {"Zindle.exe", "Zindle.exe.pending", "versions.xml", "manifest.xml"})
        names.insert(QString::fromLatin1(name).toLower());
    names.insert(LauncherTemporaryName.toLower());

    InstallEngine listed(root.absolutePath());
    if (listed.loadCachedVersions()) {
        for (const ClientVersion &version : listed.versions()) {
            if (!version.version().isEmpty() && !version.versionDirectory().isEmpty())
                names.insert(version.version().toLower());
        }
    }
    const QStringList folders =
        root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &folder : folders) {
        if (QFileInfo(root.absoluteFilePath(folder + QStringLiteral("/manifest.xml"))).isFile())
            names.insert(folder.toLower());
    }
    return names;
}

} // namespace

bool InstallEngine::uninstall()
{
    auto ticker = std::make_shared<TickerRecord>();
    ticker->observer = observer_;
    std::thread(runTicker, ticker).detach();

    const QFileInfo program = executableInfo();
    const QString programPath = program.absoluteFilePath();
    const bool programInRoot = QDir::cleanPath(program.absolutePath())
                                   .compare(QDir::cleanPath(root_.absolutePath()), Qt::CaseInsensitive) == 0;

    // Only what the installation owns is deleted; the user's own files in the root stay.
    const QSet<QString> owned = installationEntries(root_);
    const QFileInfoList entries =
        root_.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (!owned.contains(entry.fileName().toLower()))
            continue;
        if (entry.isDir() && !entry.isSymLink())
            removeTree(entry.absoluteFilePath());
        else
            removeFile(entry.absoluteFilePath());
    }

    UninstallStore uninstallStore;
    uninstallStore.beginGroup(QStringLiteral("qe"));
    uninstallStore.remove(QString());
    uninstallStore.endGroup();
    uninstallStore.sync();

    ProtocolStore protocolStore;
    protocolStore.remove(QString());
    protocolStore.sync();

    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QFile::remove(desktop + QStringLiteral("/Zindle.lnk"));
    QFile::remove(desktop + QStringLiteral("/Varorodi(Zindle).lnk"));

    ticker->counter.fetch_add(1);
    while (ticker->counter.load() != 2)
        std::this_thread::yield();

    // The root itself goes only when nothing but the running program and entries of the
    // installation that were in use is left in it.
    bool rootHoldsOnlyOurs = true;
    const QFileInfoList left =
        root_.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : left) {
        const bool isProgram =
            programInRoot && entry.fileName().compare(program.fileName(), Qt::CaseInsensitive) == 0;
        if (!isProgram && !owned.contains(entry.fileName().toLower()))
            rootHoldsOnlyOurs = false;
    }

    const QString marker = QString::fromLatin1(DeleteMarker);
    QStringList arguments{QStringLiteral("replace")};
    // The program can only go once this process has ended, which takes the statistics report
    // and the closing of the window (a second or more): 50 tries, 10 s, instead of 2 s.
    if (programInRoot)
        arguments << QDir::toNativeSeparators(programPath) << marker << QStringLiteral("50")
                  << QStringLiteral("0");
    if (rootHoldsOnlyOurs)
        arguments << QDir::toNativeSeparators(root_.absolutePath()) << marker << QStringLiteral("5")
                  << QStringLiteral("0");
    if (arguments.size() > 1)
        runFromTempCopy(arguments);
    return true;
}
