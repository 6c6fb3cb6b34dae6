// Installations laid out by hand for the engine and launcher tests: manifest and version list
// documents, version folders with the fixture client module, the fixture client's report, and
// the product's registration read from and removed in the real registry (HKEY_CURRENT_USER).
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace Zindle {

namespace support {

// One package line of a manifest: name, version, number and hash, as the attributes are written.
struct PackageLine
{
    QString name, version, no, hash;
};
// A manifest document naming the packages and the entry.
QByteArray manifestXml(const QList<PackageLine> &packages, const QString &entryFile,
                       const QString &entryFunction);
// A version list with the versions; a version ending in "*" is marked prefetch.
QByteArray versionListXml(const QStringList &versions);

// Lays out an installed version by hand: <root>/<version>/ with the fixture client copied as
// entryFile and a manifest.xml that names it (and the packages). An empty version lays it out
// in the root itself.
void layOutVersion(const QString &root, const QString &version, const QString &entryFile,
                   const QString &entryFunction = QStringLiteral("zindleClientMain"),
                   const QList<PackageLine> &packages = {},
                   const QString &module = QStringLiteral("client_fixture.dll"));

// The report the fixture client wrote: key -> value ("tail", "cwd", "path0", "module"); empty
// when there is none.
QMap<QString, QString> readClientReport(const QString &path);

// Registry under HKEY_CURRENT_USER: a string value (an empty value name is the key's default
// value) or empty, a DWORD value or -1, whether the key exists. An empty string value and a
// missing one read alike as strings; registryValueExists tells them apart (false also when the
// key is missing).
QString registryString(const QString &subkey, const QString &value);
long registryDword(const QString &subkey, const QString &value);
bool registryKeyExists(const QString &subkey);
bool registryValueExists(const QString &subkey, const QString &value);
// Removes the key with everything below it, if it is there.
void deleteRegistryTree(const QString &subkey);
// The uninstall entry and the URL protocol keys of the product.
extern const QString UninstallKey;
extern const QString ProtocolKey;
// Checks (as test expectations) every value of a full registration of `program` with the
// version shown in the uninstall entry.
void expectFullRegistration(const QString &program, const QString &displayVersion);

} // namespace support

} // namespace Zindle
