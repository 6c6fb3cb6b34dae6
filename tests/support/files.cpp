// Files and folders for tests.
#include "support/files.h"

#include "support/processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace Zindle {

namespace support {

QString binDirectory()
{
    wchar_t buffer[32768];
    // A null module handle asks for the running program's own path. absolutePath then drops the
    // file name.
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, 32768);
    return QFileInfo(QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(length)))).absolutePath();
}

QString builtFile(const QString &name)
{
    return binDirectory() + QLatin1Char('/') + name;
}

QString freshFolder(const QString &label)
{
    // mid(1, 8) skips the opening brace of "{xxxxxxxx-...}" and takes the first eight hex digits,
    // so two calls with the same label get different folders.
    const QString path = QDir::cleanPath(QDir::tempPath() + QStringLiteral("/安装 测试/") + label +
                                         QLatin1Char(' ') + QUuid::createUuid().toString().mid(1, 8));
    // Clears anything already at that path before the folder is made. The result of mkpath is not
    // checked.
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Comparing the written count makes a short write return false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file and an empty file both give an empty result.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray readFileSharingDelete(const QString &path)
{
    // Sharing write and delete as well as read lets the open succeed while another process holds
    // the file with any of those rights.
    const UniqueHandle file(::CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return QByteArray();
    QByteArray content;
    char buffer[65536];
    DWORD got = 0;
    // Reads 64 KiB at a time until ReadFile fails or reports zero bytes, which marks the end of
    // the file.
    while (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        content.append(buffer, int(got));
    return content;
}

bool copyFile(const QString &source, const QString &target)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    // QFile::copy will not overwrite an existing target, so whatever stands there is removed
    // first.
    QFile::remove(target);
    return QFile::copy(source, target);
}

UniqueHandle holdFileOpen(const QString &path)
{
    // With sharing limited to reading, other opens that ask for write or delete access fail while
    // the handle lives.
    return UniqueHandle(::CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

namespace {

bool isReparsePoint(const QString &path)
{
    const DWORD attributes = ::GetFileAttributesW(QDir::toNativeSeparators(path).toStdWString().c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so it is ruled out first; otherwise a missing
    // path would look like a reparse point.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void collectTree(const QString &base, const QString &relative, QStringList *entries)
{
    const QFileInfoList children =
        QDir(base + QLatin1Char('/') + relative)
            .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &child : children) {
        // Builds each name from its parent's relative path: base/a/b.txt is listed as "a", then
        // "a/b.txt".
        const QString name =
            relative.isEmpty() ? child.fileName() : relative + QLatin1Char('/') + child.fileName();
        entries->append(name);
        const DWORD attributes =
            ::GetFileAttributesW(QDir::toNativeSeparators(child.absoluteFilePath()).toStdWString().c_str());
        // Folders that are reparse points are listed but not entered, so a link cannot lead the
        // walk outside the tree or round in a loop.
        if (child.isDir() && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            collectTree(base, name, entries);
    }
}

} // namespace

QString hostPathOf(const QString &path)
{
    using UnixName = char *(CDECL *)(LPCWSTR);
    // The function is looked up at run time, so the same binary also runs where kernel32 lacks it;
    // it then returns an empty text.
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void *>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (!unixName)
        return QString();
    char *name = unixName(QDir::toNativeSeparators(path).toStdWString().c_str());
    if (!name)
        return QString();
    const QString result = QString::fromUtf8(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

QStringList treeOf(const QString &directory)
{
    QStringList entries;
    collectTree(directory, QString(), &entries);
    // Sorted after the walk so the result does not depend on the order of directory listings; a
    // parent sorts before its children.
    entries.sort();
    return entries;
}

bool makeFolderLink(const QString &linkPath, const QString &targetPath)
{
    // The parent folder is resolved, not linkPath itself, because the link does not exist yet and
    // has no host path to look up.
    const QString parent = hostPathOf(QFileInfo(linkPath).absolutePath());
    const QString target = hostPathOf(targetPath);
    if (parent.isEmpty() || target.isEmpty())
        return false;
    const QString link = parent + QLatin1Char('/') + QFileInfo(linkPath).fileName();
    // Wine starts a host program without waiting for it to finish: wait for the link instead.
    runCommand(QStringLiteral("Z:\\usr\\bin\\ln -s \"%1\" \"%2\"").arg(target, link));
    return waitFor([&] { return isReparsePoint(linkPath); }, 10000);
}

bool waitForFile(const QString &path, DWORD timeoutMs)
{
    // Right after a rename, the renaming process still holds the file open for deletion for a
    // moment, and a reader that does not share deletion (QFile) is refused. So the wait is for a
    // file that opens as readFile opens it, not for a name that exists.
    return waitFor(
        [&] {
            // The handle closes when each poll ends, so waiting never holds the file.
            const UniqueHandle file(::CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(),
                                                  GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            return bool(file);
        },
        timeoutMs);
}

bool waitForAbsence(const QString &path, DWORD timeoutMs)
{
    // Polls the name only; a file that is still open but already deleted may already count as
    // gone.
    return waitFor([&] { return !QFileInfo::exists(path); }, timeoutMs);
}

} // namespace support

} // namespace Zindle
