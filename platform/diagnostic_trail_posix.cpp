// Appending to the diagnostic trail in the native build: flock(2) on the file orders the appends
// of several processes, and O_APPEND puts each line, one write(2), at the end.
#include "platform/diagnostic_trail.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zindle {

namespace {

int openForAppending(const QByteArray &path)
{
    return ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

} // namespace

bool appendTrailLine(const QString &file, const QByteArray &line)
{
    const QByteArray path = QFile::encodeName(file);
    int fd = openForAppending(path);
    if (fd < 0)
        return false;
    ::flock(fd, LOCK_EX);
    struct stat info;
    if (::fstat(fd, &info) == 0 && info.st_size >= TrailCapBytes) {
        const QByteArray older = path + ".1";
        ::rename(path.constData(), older.constData());
        const int fresh = openForAppending(path);
        ::close(fd); // releases the lock only once the new file exists
        fd = fresh;
        if (fd < 0)
            return false;
        ::flock(fd, LOCK_EX);
    }
    const bool written = ::write(fd, line.constData(), size_t(line.size())) == ssize_t(line.size());
    ::close(fd);
    return written;
}

} // namespace Zindle
