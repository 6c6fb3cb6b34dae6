// What makes a folder of the installation root a version of this installation, and deleting
// such a folder in an order that a crash cannot turn into a half-deleted version that still
// counts as installed.
#include "engine/version_folders_p.h"

#include "engine/file_replace.h"
#include "engine/installation_files.h"
#include "net/safe_names.h"
#include "platform/fault_steps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace Zindle {

namespace {

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    // A manifest is a few kilobytes; anything far larger is no manifest of ours.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 16 * 1024 * 1024)
        return QByteArray();
    return file.readAll();
}

} // namespace

QString manifestEntryFile(const QByteArray &bytes)
{
    QString entryFile;
    QString entryFunction;
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("Entry"))
            continue;
        entryFile = reader.attributes().value(QLatin1String("file")).toString();
        entryFunction = reader.attributes().value(QLatin1String("function")).toString();
    }
    if (entryFile.isEmpty() || entryFunction.isEmpty() || !isSafeRelativePath(entryFile))
        return QString();
    return entryFile;
}

bool isOwnedVersionFolder(const QString &folder, bool listed)
{
    // Held while its files are read, so that the folder judged is the folder read.
    const HeldFolder held(folder);
    if (!held.isHeld())
        return false;
    const QString manifest = folder + QLatin1Char('/') + ManifestFileName;
    const QString entry = manifestEntryFile(readSmallFile(manifest));
    if (!entry.isEmpty())
        return listed || QFileInfo(folder + QLatin1Char('/') + QDir::fromNativeSeparators(entry)).isFile();
    // Only the installation writes the waiting manifest, while it fills or empties the folder.
    return !manifestEntryFile(readSmallFile(atomicTemporaryPath(manifest))).isEmpty();
}

bool isUnfinishedVersionFolder(const QString &folder)
{
    const HeldFolder held(folder);
    const QString manifest = folder + QLatin1Char('/') + ManifestFileName;
    return held.isHeld() && !QFileInfo::exists(manifest) &&
           !manifestEntryFile(readSmallFile(atomicTemporaryPath(manifest))).isEmpty();
}

bool removeVersionFolder(const QString &folder)
{
    // Held from the check to the last deletion: nobody can swap the folder for a link meanwhile,
    // so everything below happens in the folder that was found to be a real one.
    HeldFolder held(folder);
    if (!held.isHeld())
        return removeTree(folder); // a link goes as a link; a missing folder counts as gone
    const QString manifest = folder + QLatin1Char('/') + ManifestFileName;
    const QString waiting = atomicTemporaryPath(manifest);
    if (QFileInfo::exists(manifest) && !replaceFile(manifest, waiting))
        return false; // still installed as a whole: nothing of it is touched

    bool first = true;
    const bool allGone = held.removeEntriesExcept(QFileInfo(waiting).fileName(), [&first] {
        if (first)
            faultStep(FaultStep::RemovingVersion);
        first = false;
    });
    // The waiting manifest goes last: until then the folder is recognisably the installation's.
    return allGone && held.removeAll();
}

} // namespace Zindle
