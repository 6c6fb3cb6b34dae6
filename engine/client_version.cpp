// The model of one version: building it from the version list, reading its manifest (fetched
// or installed) and deciding whether it counts as installed.
#include "engine/client_version.h"

#include "engine/installation_files.h"
#include "net/safe_names.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace Zindle {

namespace {

// One accepted Package element, kept until the whole document has been judged.
struct PackageFields
{
    QString name;
    QString version;
    QString no;
    QString hash;
};

} // namespace

ClientVersion::ClientVersion(const QDir &root, ProgressObserver *observer, const QString &version,
                             const QString &prefetchText)
    : root_(root), observer_(observer), version_(version), prefetch_(prefetchText == QLatin1String("true"))
{
    // A version string that is not one harmless segment never becomes a path: such a version
    // has no directory, so nothing of it can load, be written or be deleted.
    if (!isSafeVersionString(version))
        return;
    const QString rootPath = root.absolutePath();
    versionDirectory_ = version.isEmpty() ? rootPath : QDir::cleanPath(rootPath + QLatin1Char('/') + version);
}

QString ClientVersion::manifestPath() const
{
    if (versionDirectory_.isEmpty())
        return QString();
    return versionDirectory_ + QLatin1Char('/') + ManifestFileName;
}

QString ClientVersion::entryFilePath() const
{
    if (versionDirectory_.isEmpty() || entryFile_.isEmpty())
        return QString();
    // Both separators separate in a manifest, whatever the system's own one is.
    const QString relative = QString(entryFile_).replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(versionDirectory_ + QLatin1Char('/') + relative);
}

bool ClientVersion::parseManifest(const QByteArray &bytes)
{
    QList<PackageFields> found;
    QString entryFile;
    QString entryFunction;
    bool namesSafe = true;

    QXmlStreamReader reader(bytes);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.name() == QLatin1String("Package")) {
            const QLatin1String keys[] = {QLatin1String("name"), QLatin1String("version"),
                                          QLatin1String("no"), QLatin1String("hash")};
            bool complete = true;
            for (const QLatin1String &key : keys)
                complete = complete && attributes.hasAttribute(key);
            if (!complete)
                continue;
            PackageFields fields{attributes.value(keys[0]).toString(), attributes.value(keys[1]).toString(),
                                 attributes.value(keys[2]).toString(), attributes.value(keys[3]).toString()};
            // The name and the version become a folder and a file name on this machine; the name
            // and the build number become path segments on the package servers.
            if (!isSafeSegment(fields.name) || !isSafeSegment(fields.version) || !isSafeSegment(fields.no))
                namesSafe = false;
            found.append(fields);
        } else if (reader.name() == QLatin1String("Entry")) {
            entryFile = attributes.value(QLatin1String("file")).toString();
            entryFunction = attributes.value(QLatin1String("function")).toString();
        }
    }

    // A document that breaks off or turns malformed somewhere is rejected as a whole, not
    // installed with the packages read before the fault.
    if (reader.hasError())
        return false;
    if (entryFile.isEmpty() || entryFunction.isEmpty())
        return false;
    // The entry file is a module that gets loaded and run: it must stay inside the version.
    if (!namesSafe || !isSafeRelativePath(entryFile))
        return false;

    // Building the records creates the package directories, so it happens only for a manifest
    // that is accepted as a whole.
    QList<PackageInfo> packages;
    packages.reserve(found.size());
    for (const PackageFields &fields : found)
        packages.append(PackageInfo(fields.name, fields.version, fields.no, fields.hash));

    manifestBytes_ = bytes;
    packages_ = packages;
    entryFile_ = entryFile;
    entryFunction_ = entryFunction;
    return true;
}

bool ClientVersion::loadManifest()
{
    if (versionDirectory_.isEmpty() || !QFileInfo(versionDirectory_).isDir())
        return false;
    QFile file(manifestPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    file.close();
    if (!parseManifest(bytes))
        return false;
    return QFileInfo(entryFilePath()).isFile();
}

} // namespace Zindle
