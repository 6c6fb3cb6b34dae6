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
    if (!QFileInfo(folder).isDir() || isReparsePoint(folder))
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
    const QString manifest = folder + QLatin1Char('/') + ManifestFileName;
    return QFileInfo(folder).isDir() && !isReparsePoint(folder) && !QFileInfo::exists(manifest) &&
           !manifestEntryFile(readSmallFile(atomicTemporaryPath(manifest))).isEmpty();
}

bool removeVersionFolder(const QString &folder)
{
    if (isReparsePoint(folder))
        return removeTree(folder);
    const QString manifest = folder + QLatin1Char('/') + ManifestFileName;
    const QString waiting = atomicTemporaryPath(manifest);
    if (QFileInfo::exists(manifest) && !replaceFile(manifest, waiting))
        return false; // still installed as a whole: nothing of it is touched

    bool allGone = true;
    bool first = true;
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : entries) {
        if (name.compare(QFileInfo(waiting).fileName(), Qt::CaseInsensitive) == 0)
            continue;
        entryListed(folder + QLatin1Char('/') + name);
        allGone = removeTree(folder + QLatin1Char('/') + name) && allGone;
        if (first)
            faultStep(FaultStep::RemovingVersion);
        first = false;
    }
    // The waiting manifest goes last: until then the folder is recognisably the installation's.
    if (!allGone)
        return false;
    return removeTree(folder);
}

} // namespace Zindle
