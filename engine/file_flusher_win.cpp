// The extraction's new files on Win32: CreateFileW with CREATE_NEW (never an existing file, never
// through a link at the name), WriteFile, FlushFileBuffers on the same handle; and the free space
// of a folder's volume (GetDiskFreeSpaceExW, which takes any folder and counts the user's quota).
#include "engine/file_flusher_p.h"

#include "platform/file_moves.h"
#include "platform/handles.h"

#include <windows.h>

namespace Zindle {

struct NewFile::Native
{
    UniqueHandle handle;
};

NewFile::NewFile(const QString &path, std::unique_ptr<Native> native)
    : path_(path), native_(std::move(native))
{
}

NewFile::~NewFile() = default;

std::unique_ptr<NewFile> NewFile::create(const QString &path, uint32_t *error, bool *nameTaken)
{
    // Readers may look at the file while it is written; nobody else may write, move or delete it.
    UniqueHandle handle(::CreateFileW(nativeLongPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        const DWORD code = ::GetLastError();
        *error = code;
        *nameTaken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        return nullptr;
    }
    *error = 0;
    *nameTaken = false;
    std::unique_ptr<Native> native(new Native{std::move(handle)});
    return std::unique_ptr<NewFile>(new NewFile(path, std::move(native)));
}

bool NewFile::write(const char *data, qint64 size)
{
    while (size > 0) {
        const DWORD chunk = DWORD(qMin<qint64>(size, qint64(1) << 30));
        DWORD written = 0;
        if (!::WriteFile(native_->handle.get(), data, chunk, &written, nullptr) || written == 0) {
            error_ = ::GetLastError();
            if (error_ == 0)
                error_ = ERROR_WRITE_FAULT;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool NewFile::flushToDisk()
{
    if (::FlushFileBuffers(native_->handle.get()))
        return true;
    error_ = ::GetLastError();
    return false;
}

} // namespace Zindle
