// The package record: hash decoding and the package directory in the per-user data directory.
#include "net/package_info.h"

#include "platform/locations.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace Zindle {

namespace {

// Gives the value 0 to 15 of an ASCII hexadecimal digit in either letter case and -1 for any other
// character, which decodeHashText uses to skip that character.
int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

QByteArray decodeHashText(const QString &text)
{
    QByteArray reversed;
    int low = -1;
    // Walks from the end and keeps an unpaired digit in low until the digit before it arrives. For
    // "abc", 'c' is held, 'b' pairs with it into 0xbc, and the leftover 'a' becomes the byte 0x0a.
    for (int i = text.size() - 1; i >= 0; --i) {
        const int v = hexValue(text.at(i));
        if (v < 0)
            continue;
        if (low < 0) {
            low = v;
        } else {
            reversed.append(char((v << 4) | low));
            low = -1;
        }
    }
    if (low >= 0)
        reversed.append(char(low));
    // Bytes were appended last-first, so reversing gives the digest's order. In the example above,
    // [0xbc, 0x0a] becomes [0x0a, 0xbc].
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
}

PackageInfo::PackageInfo(const QString &name, const QString &version, const QString &no,
                         const QString &hashText)
    : name(name), version(version), no(no), hash(decodeHashText(hashText))
{
    // The directory is derived once here and creates nothing. finalFilePath and partialFilePath
    // build on it.
    packageDirectory = dataDirectory() + QStringLiteral("/packages/") + name;
}

bool PackageInfo::createPackageDirectory() const
{
    // mkpath alone does not prove a directory is there, so isDir confirms it.
    return QDir().mkpath(packageDirectory) && QFileInfo(packageDirectory).isDir();
}

QString PackageInfo::finalFilePath() const
{
    return packageDirectory + QLatin1Char('/') + version + QStringLiteral(".7z");
}

QString PackageInfo::partialFilePath() const
{
    return finalFilePath() + QStringLiteral(".partial");
}

} // namespace Zindle
