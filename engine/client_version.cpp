// The model of one version: building it from the version list, reading its manifest (fetched
// or installed) and deciding whether it counts as installed.
#include "engine/client_version.h"

#include "engine/installation_files.h"
#include "net/safe_names.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <cctype>

namespace Zindle {

namespace {

// One accepted Package element, kept until the whole document has been judged.
struct PackageFields
{
    QString name;
    QString version;
    QString no;
    QString hash;
    QByteArray sha256; // the signed channel's digest and size; empty and -1 when not given
    qint64 size = -1;
};

// The SHA-256 of a signed manifest's `sha256` attribute: exactly 64 hex digits, else empty.
QByteArray sha256FromText(const QString &text)
{
    const QByteArray digits = text.toLatin1(); // anything beyond Latin-1 becomes '?'
    if (digits.size() != 64)
        return QByteArray();
    for (const char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return QByteArray();
    }
    return QByteArray::fromHex(digits);
}

// The size of a signed manifest's `size` attribute: plain decimal above 0, else -1.
qint64 sizeFromText(const QString &text)
{
    if (text.isEmpty() || text.size() > 18 || text.at(0) == QLatin1Char('0'))
        return -1;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    }
    return text.toLongLong();
}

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

bool ClientVersion::parseManifest(const QByteArray &bytes, bool signedManifest)
{
    QList<PackageFields> found;
    QString entryFile;
    QString entryFunction;
    bool namesSafe = true;
    bool strongDigests = true;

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
            PackageFields fields{attributes.value(keys[0]).toString(),
                                 attributes.value(keys[1]).toString(),
                                 attributes.value(keys[2]).toString(),
                                 attributes.value(keys[3]).toString(),
                                 QByteArray(),
                                 -1};
            // The name and the version become a folder and a file name on this machine; the name
            // and the build number become path segments on the package servers.
            if (!isSafeSegment(fields.name) || !isSafeSegment(fields.version) || !isSafeSegment(fields.no))
                namesSafe = false;
            if (signedManifest) {
                fields.sha256 = sha256FromText(attributes.value(QLatin1String("sha256")).toString());
                fields.size = sizeFromText(attributes.value(QLatin1String("size")).toString());
                strongDigests = strongDigests && !fields.sha256.isEmpty() && fields.size > 0;
            }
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
    // A signed manifest binds every package by its SHA-256 and size, not by MD5 alone.
    if (!strongDigests)
        return false;

    // Building the records creates the package directories, so it happens only for a manifest
    // that is accepted as a whole.
    QList<PackageInfo> packages;
    packages.reserve(found.size());
    for (const PackageFields &fields : found) {
        PackageInfo package(fields.name, fields.version, fields.no, fields.hash);
        package.sha256 = fields.sha256;
        package.size = fields.size;
        packages.append(package);
    }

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
