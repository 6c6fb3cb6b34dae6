// Clean-up after an update: version directories that the version list no longer wants and that
// no running client uses are deleted, with the package files that only they used, and so are the
// remains of installations or removals of unwanted versions that a crash interrupted.
#include "engine/install_engine.h"

#include "engine/file_replace.h"
#include "engine/version_folders_p.h"
#include "platform/fault_steps.h"

#include <QDir>
#include <QFile>
#include <QSet>

namespace Zindle {

bool InstallEngine::removeStaleVersions()
{
    QList<ClientVersion> keep;
    QList<ClientVersion> remove;
    QStringList unfinished;

    const int wantedCount = qMin(2, versions_.size());
    const QStringList names =
        root_.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        int listed = -1;
        for (int i = 0; i < versions_.size(); ++i) {
            if (versions_.at(i).version() == name) {
                listed = i;
                break;
            }
        }
        if (listed >= 0 && (listed < wantedCount || versions_.at(listed).prefetch())) {
            keep.append(versions_.at(listed));
            continue;
        }
        ClientVersion found(root_, nullptr, name, QString());
        if (isReparsePoint(found.versionDirectory()))
            continue; // a link is nobody's version: neither it nor its target is touched
        if (!found.loadManifest()) {
            if (isUnfinishedVersionFolder(found.versionDirectory()))
                unfinished.append(found.versionDirectory());
            continue; // otherwise not a version of ours, or a broken one: left alone
        }
        if (found.isEntryModuleFree())
            remove.append(found);
        else
            keep.append(found);
    }

    // A kept version whose manifest was not read in this run still protects its package files.
    QSet<QString> keptFiles;
    for (ClientVersion version : qAsConst(keep)) {
        if (version.entryFile().isEmpty())
            version.loadManifest();
        for (const PackageInfo &package : version.packages())
            keptFiles.insert(QDir::cleanPath(package.finalFilePath()).toLower());
    }

    for (const ClientVersion &version : qAsConst(remove)) {
        for (const PackageInfo &package : version.packages()) {
            const QString file = package.finalFilePath();
            if (!keptFiles.contains(QDir::cleanPath(file).toLower())) {
                QFile::remove(file);
                QFile::remove(package.partialFilePath());
                faultStep(FaultStep::RemovingPackages);
            }
        }
        removeVersionFolder(version.versionDirectory());
    }
    for (const QString &folder : qAsConst(unfinished))
        removeVersionFolder(folder);
    return true;
}

} // namespace Zindle
