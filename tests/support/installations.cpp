// Installations laid out by hand and the registration in the registry, for tests.
#include "support/installations.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include "platform/handles.h"

#include <vector>

#include <windows.h>

namespace Zindle {

namespace support {

// Builds the manifest as text and returns it UTF-8 encoded: one Package element per line in the
// order given, then the Entry element. Name, version and number go through toHtmlEscaped, so a
// quote or ampersand in them stays valid inside the attribute; the hash is written as given. An
// empty package list yields a manifest with only the Entry element.
QByteArray manifestXml(const QList<PackageLine> &packages, const QString &entryFile,
                       const QString &entryFunction)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Manifest>\n");
    for (const PackageLine &p : packages)
        xml += QStringLiteral("  <Package name=\"%1\" version=\"%2\" no=\"%3\" hash=\"%4\"/>\n")
                   .arg(p.name.toHtmlEscaped(), p.version.toHtmlEscaped(), p.no.toHtmlEscaped(), p.hash);
    xml += QStringLiteral("  <Entry file=\"%1\" function=\"%2\"/>\n</Manifest>\n")
               .arg(entryFile.toHtmlEscaped(), entryFunction.toHtmlEscaped());
    return xml.toUtf8();
}

QByteArray versionListXml(const QStringList &versions)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Versions>\n");
    // The loop variable is a copy, so chopping the star leaves the caller's list alone. For
    // example "2.1*" is written as version="2.1" prefetch="true", and "2.0" as version="2.0" with
    // no prefetch attribute.
    for (QString version : versions) {
        const bool prefetch = version.endsWith(QLatin1Char('*'));
        if (prefetch)
            version.chop(1);
        xml += QStringLiteral("  <Version version=\"%1\"%2/>\n")
                   .arg(version.toHtmlEscaped(), prefetch ? QStringLiteral(" prefetch=\"true\"") : QString());
    }
    xml += QStringLiteral("</Versions>\n");
    return xml.toUtf8();
}

void layOutVersion(const QString &root, const QString &version, const QString &entryFile,
                   const QString &entryFunction, const QList<PackageLine> &packages, const QString &module)
{
    // With an empty version the files land directly in root, which gives a layout without a
    // version folder.
    const QString directory = version.isEmpty() ? root : root + QLatin1Char('/') + version;
    // The module is copied under the entry file name, so the manifest written next names a file
    // that exists in the folder.
    copyFile(builtFile(module), directory + QLatin1Char('/') + entryFile);
    writeFile(directory + QStringLiteral("/manifest.xml"), manifestXml(packages, entryFile, entryFunction));
}

QMap<QString, QString> readClientReport(const QString &path)
{
    QMap<QString, QString> values;
    // Each line of the report is key=value, split at the first '=', so a value may itself contain
    // '='. Lines with no '=' or with '=' first (an empty key) are skipped. A repeated key keeps
    // the last value because QMap::insert replaces. An empty or absent file gives an empty map.
    const QList<QByteArray> lines = readFile(path).split('\n');
    for (const QByteArray &line : lines) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return values;
}

namespace {

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

} // namespace

// Reads in two calls. The first, with no buffer, only asks for the size in bytes; the second fills
// a buffer of that many wide characters plus one for the terminator. An empty value name is passed
// as nullptr, which reads the key's default value. A missing key, a missing value or a value that
// is not REG_SZ makes a call fail and gives an empty string.
QString registryString(const QString &subkey, const QString &value)
{
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, wide(subkey).c_str(),
                       value.isEmpty() ? nullptr : wide(value).c_str(), RRF_RT_REG_SZ, nullptr, nullptr,
                       &size) != ERROR_SUCCESS)
        return QString();
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
    if (::RegGetValueW(HKEY_CURRENT_USER, wide(subkey).c_str(),
                       value.isEmpty() ? nullptr : wide(value).c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(),
                       &size) != ERROR_SUCCESS)
        return QString();
    return QString::fromWCharArray(buffer.data());
}

// Reads straight into a DWORD. The result -1 lies outside the range a DWORD converts to, so it
// marks a missing key, a missing value or a value of another type.
long registryDword(const QString &subkey, const QString &value)
{
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (::RegGetValueW(HKEY_CURRENT_USER, wide(subkey).c_str(), wide(value).c_str(), RRF_RT_REG_DWORD,
                       nullptr, &data, &size) != ERROR_SUCCESS)
        return -1;
    return long(data);
}

bool registryKeyExists(const QString &subkey)
{
    HKEY key = nullptr;
    const bool opened =
        ::RegOpenKeyExW(HKEY_CURRENT_USER, wide(subkey).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
    // The owner closes the key when the function returns, so the check leaves no handle open; when
    // the open failed it owns nothing.
    const UniqueRegistryKey owner(opened ? key : nullptr);
    return opened;
}

bool registryValueExists(const QString &subkey, const QString &value)
{
    // With no buffer and no size the call only checks presence, and RRF_RT_ANY accepts a value of
    // any type, so an empty string value counts as present.
    return ::RegGetValueW(HKEY_CURRENT_USER, wide(subkey).c_str(),
                          value.isEmpty() ? nullptr : wide(value).c_str(), RRF_RT_ANY, nullptr, nullptr,
                          nullptr) == ERROR_SUCCESS;
}

// RegDeleteTreeW removes the values and subkeys, and RegDeleteKeyW then removes the key itself.
// Both results are ignored, so a key that is not there raises no error.
void deleteRegistryTree(const QString &subkey)
{
    ::RegDeleteTreeW(HKEY_CURRENT_USER, wide(subkey).c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, wide(subkey).c_str());
}

const QString UninstallKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\qe");
const QString ProtocolKey = QStringLiteral("Software\\Classes\\qe");

// Each value is checked with its own EXPECT, so one wrong value is reported without hiding the
// rest. Both the uninstall command and the protocol command quote the program path and put two
// spaces before the argument, which is "uninstall" or the %1 placeholder for the URL. The
// protocol's shell key names open as its default verb.
void expectFullRegistration(const QString &program, const QString &displayVersion)
{
    EXPECT_EQ(registryString(UninstallKey, QStringLiteral("DisplayIcon")), program);
    EXPECT_EQ(registryString(UninstallKey, QStringLiteral("DisplayName")), QStringLiteral("Zindle"));
    EXPECT_EQ(registryDword(UninstallKey, QStringLiteral("NoModify")), 1);
    EXPECT_EQ(registryDword(UninstallKey, QStringLiteral("NoRepair")), 1);
    EXPECT_EQ(registryString(UninstallKey, QStringLiteral("Publisher")), QStringLiteral("Quobo Inc."));
    EXPECT_FALSE(registryString(UninstallKey, QStringLiteral("URLInfoAbout")).isEmpty());
    EXPECT_EQ(registryString(UninstallKey, QStringLiteral("UninstallString")),
              QLatin1Char('"') + program + QStringLiteral("\"  uninstall"));
    EXPECT_EQ(registryString(UninstallKey, QStringLiteral("DisplayVersion")), displayVersion);
    EXPECT_EQ(registryString(UninstallKey, QStringLiteral("Distributor")), QStringLiteral("zururiru"));
    EXPECT_EQ(registryDword(ProtocolKey, QStringLiteral("EditFlags")), 2);
    // The value marks the key as a URL protocol; it is empty, so only its presence tells.
    EXPECT_TRUE(registryValueExists(ProtocolKey, QStringLiteral("URL Protocol")));
    // Read as a string, the value gives the same empty result a missing value would, which is why
    // its presence is checked just above.
    EXPECT_EQ(registryString(ProtocolKey, QStringLiteral("URL Protocol")), QString());
    EXPECT_EQ(registryString(ProtocolKey + QStringLiteral("\\shell"), QString()), QStringLiteral("open"));
    EXPECT_EQ(registryString(ProtocolKey + QStringLiteral("\\shell\\open\\command"), QString()),
              QLatin1Char('"') + program + QStringLiteral("\"  %1"));
}

} // namespace support

} // namespace Zindle
