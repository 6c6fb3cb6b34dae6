// Appending to the diagnostic trail in the native build: flock(2) on the file orders the appends
// of several processes, and O_APPEND puts each line, one write(2), at the end. The same refusals as
// on Windows, as far as the system has them: a secure start (set-user-ID and the like) keeps no
// trail, the name must be absolute and is opened without following a link at it, and only a
// regular file with one name that is empty or begins like a trail line is written. The full file
// is renamed by name (there is no rename through a descriptor), after checking that the name
// still leads to the file that was opened.
#include "platform/diagnostic_trail.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zindle {

namespace {

// A descriptor open for appending and reading, locked; -1 unless the file is acceptable. `info`
// gets what fstat said once the lock was held.
int openTrail(const QByteArray &path, struct stat *info)
{
    // O_NONBLOCK: opening a FIFO or a device must not wait for its other side.
    const int fd =
        ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0)
        return -1;
    if (::fstat(fd, info) == 0 && S_ISREG(info->st_mode) && info->st_nlink == 1 &&
        ::flock(fd, LOCK_EX) == 0 && ::fstat(fd, info) == 0) {
        if (info->st_size == 0)
            return fd;
        char head[TrailLineHeadBytes];
        const ssize_t got = ::pread(fd, head, sizeof head, 0);
        if (got > 0 && beginsLikeTrailLine(QByteArray(head, int(got))))
            return fd;
    }
    ::close(fd);
    return -1;
}

} // namespace

bool trailAllowedInThisProcess()
{
    static const bool allowed = ::getauxval(AT_SECURE) == 0;
    return allowed;
}

bool appendTrailLine(const QString &file, const QByteArray &line)
{
    if (!trailAllowedInThisProcess() || !file.startsWith(QLatin1Char('/')))
        return false;
    const QByteArray path = QFile::encodeName(file);
    struct stat info;
    int fd = openTrail(path, &info);
    if (fd < 0)
        return false;
    struct stat named;
    if (info.st_size >= TrailCapBytes && ::lstat(path.constData(), &named) == 0 &&
        named.st_dev == info.st_dev && named.st_ino == info.st_ino) {
        const QByteArray older = path + ".1";
        if (::rename(path.constData(), older.constData()) == 0) {
            const int fresh = openTrail(path, &info);
            ::close(fd); // releases the lock only once the new file exists
            fd = fresh;
            if (fd < 0)
                return false;
        }
    }
    const bool written = ::write(fd, line.constData(), size_t(line.size())) == ssize_t(line.size());
    ::close(fd);
    return written;
}

} // namespace Zindle
