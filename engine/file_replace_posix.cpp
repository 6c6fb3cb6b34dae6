// The safe file operations in the native Linux build (tests and fuzzing): rename(2), which
// replaces an existing target file atomically and refuses to put a file over a directory; writes
// flushed with fsync; symbolic links as the reparse points that no write or delete goes through.
#include "engine/file_replace.h"

#include <QFile>

#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zindle {

namespace {

QByteArray hostPath(const QString &path)
{
    return QFile::encodeName(path);
}

bool removeHostTree(const QByteArray &path)
{
    struct stat info;
    if (::lstat(path.constData(), &info) != 0)
        return true;
    if (!S_ISDIR(info.st_mode)) // a file or a link: the entry itself, never what a link points to
        return ::unlink(path.constData()) == 0;
    if (DIR *folder = ::opendir(path.constData())) {
        while (const dirent *entry = ::readdir(folder)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                removeHostTree(path + '/' + name);
        }
        ::closedir(folder);
    }
    return ::rmdir(path.constData()) == 0;
}

} // namespace

bool replaceFile(const QString &source, const QString &target)
{
    return std::rename(hostPath(source).constData(), hostPath(target).constData()) == 0;
}

bool writeFileDurably(const QString &path, const QByteArray &bytes)
{
    const QByteArray name = hostPath(path);
    const int file = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        return false;
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(file, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote <= 0)
            break;
        done += wrote;
    }
    const bool written = done == bytes.size() && ::fsync(file) == 0;
    ::close(file);
    if (!written)
        ::unlink(name.constData());
    return written;
}

bool flushToDisk(const QString &path)
{
    const int file = ::open(hostPath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    const bool flushed = ::fsync(file) == 0;
    ::close(file);
    return flushed;
}

bool isReparsePoint(const QString &path)
{
    struct stat info;
    return ::lstat(hostPath(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool removeTree(const QString &path)
{
    removeHostTree(hostPath(path));
    struct stat info;
    return ::lstat(hostPath(path).constData(), &info) != 0;
}

} // namespace Zindle
