// The safe file operations in the native Linux build (tests and fuzzing): rename(2), which
// replaces an existing target file atomically and refuses to put a file over a directory; writes
// flushed with fsync; symbolic links as the reparse points that no write or delete goes through:
// the folder walk works through descriptors (openat, unlinkat, O_NOFOLLOW), so a folder swapped
// for a link after it was listed is not entered.
#include "engine/file_replace.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zindle {

namespace {

QByteArray hostPath(const QString &path)
{
    return QFile::encodeName(path);
}

bool emptyFolder(int folder, const QByteArray &path, const QByteArray &kept,
                 const std::function<void()> &afterEach);

// Removes the entry `name` of an open folder as what it is now: a file or a link is unlinked
// itself; a folder is opened without following a link, checked to be the very folder looked at,
// emptied through its descriptor and removed.
bool removeAt(int parent, const char *name, const QByteArray &path)
{
    struct stat listed;
    if (::fstatat(parent, name, &listed, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(listed.st_mode))
        return ::unlinkat(parent, name, 0) == 0;
    const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return false; // swapped for a link (or a file) since: left alone
    struct stat opened;
    bool emptied = false;
    if (::fstat(folder, &opened) == 0 && opened.st_dev == listed.st_dev && opened.st_ino == listed.st_ino)
        emptied = emptyFolder(folder, path, QByteArray(), {});
    ::close(folder);
    return emptied && ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// Removes every entry of an open folder but the one named kept (compared without regard to case).
bool emptyFolder(int folder, const QByteArray &path, const QByteArray &kept,
                 const std::function<void()> &afterEach)
{
    const int listing = ::dup(folder);
    DIR *entries = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        return false;
    }
    ::rewinddir(entries);
    bool allGone = true;
    while (const dirent *entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == ".." ||
            (!kept.isEmpty() && ::strcasecmp(name.constData(), kept.constData()) == 0))
            continue;
        const QByteArray child = path + '/' + name;
        entryListed(QFile::decodeName(child));
        allGone = removeAt(folder, name.constData(), child) && allGone;
        if (afterEach)
            afterEach();
    }
    ::closedir(entries);
    return allGone;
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
    const QByteArray name = hostPath(path);
    struct stat info;
    if (::lstat(name.constData(), &info) != 0)
        return true;
    if (!S_ISDIR(info.st_mode)) // a file or a link: the entry itself, never what a link points to
        return ::unlink(name.constData()) == 0;
    HeldFolder folder(path);
    folder.removeAll();
    return ::lstat(name.constData(), &info) != 0;
}

struct HeldFolder::Private
{
    QByteArray path;
    int folder = -1;
};

HeldFolder::HeldFolder(const QString &path) : d_(new Private)
{
    d_->path = hostPath(path);
    d_->folder = ::open(d_->path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

HeldFolder::~HeldFolder()
{
    if (d_->folder >= 0)
        ::close(d_->folder);
}

bool HeldFolder::isHeld() const
{
    return d_->folder >= 0;
}

bool HeldFolder::removeEntriesExcept(const QString &kept, const std::function<void()> &afterEach)
{
    return isHeld() && emptyFolder(d_->folder, d_->path, hostPath(kept), afterEach);
}

bool HeldFolder::removeAll()
{
    if (!isHeld())
        return false;
    const bool emptied = emptyFolder(d_->folder, d_->path, QByteArray(), {});
    ::close(d_->folder);
    d_->folder = -1;
    return emptied && ::rmdir(d_->path.constData()) == 0;
}

} // namespace Zindle
