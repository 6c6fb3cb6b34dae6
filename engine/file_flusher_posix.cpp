// The native build's stand-in for file_flusher_win.cpp: open(2) with O_CREAT | O_EXCL and
// O_NOFOLLOW, write(2), fsync(2) on the same descriptor, and statvfs(3) for the free space.
#include "engine/file_flusher_p.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Zindle {

namespace {

// Turns the path into the bytes open(2) takes, in Qt's local file name encoding.
QByteArray hostPath(const QString &path)
{
    return QFile::encodeName(path);
}

} // namespace

// Owns the descriptor and closes it once, when the NewFile goes; copying is deleted so no second
// close can happen.
struct NewFile::Native
{
    explicit Native(int fd) : fd(fd) {}
    ~Native() { ::close(fd); }
    Native(const Native &) = delete;
    Native &operator=(const Native &) = delete;
    int fd;
};

NewFile::NewFile(const QString &path, std::unique_ptr<Native> native)
    : path_(path), native_(std::move(native))
{
}

NewFile::~NewFile() = default;

std::unique_ptr<NewFile> NewFile::create(const QString &path, uint32_t *error, bool *nameTaken)
{
    // With O_CREAT, O_EXCL fails with EEXIST on anything at the name, a symbolic link included;
    // the umask narrows mode 0644.
    const int fd =
        ::open(hostPath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = uint32_t(errno);
        *nameTaken = errno == EEXIST;
        return nullptr;
    }
    *error = 0;
    *nameTaken = false;
    std::unique_ptr<Native> native(new Native(fd));
    return std::unique_ptr<NewFile>(new NewFile(path, std::move(native)));
}

bool NewFile::write(const char *data, qint64 size)
{
    while (size > 0) {
        // At most 1 GiB per call; a short write advances and loops, so 3 GiB takes three calls or
        // more.
        const ssize_t wrote = ::write(native_->fd, data, size_t(qMin<qint64>(size, qint64(1) << 30)));
        if (wrote <= 0) {
            // A write that takes nothing counts as a full disk, so error() is never 0 after a
            // failure.
            error_ = wrote < 0 ? uint32_t(errno) : uint32_t(ENOSPC);
            return false;
        }
        data += wrote;
        size -= wrote;
    }
    return true;
}

bool NewFile::flushToDisk()
{
    if (::fsync(native_->fd) == 0)
        return true;
    error_ = uint32_t(errno);
    return false;
}

} // namespace Zindle
