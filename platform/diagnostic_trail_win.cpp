// Appending to the diagnostic trail on Win32: a named mutex shared by every process of the user's
// session orders the appends, and each line is one WriteFile on a handle opened for appending only,
// so no other process's line can land inside it.
#include "platform/diagnostic_trail.h"

#include "platform/file_moves.h"
#include "platform/handles.h"

#include <windows.h>

namespace Zindle {

namespace {

// Waits at most this long for another process's append; a line is dropped rather than a run held.
const DWORD TrailLockWaitMs = 2000;

UniqueHandle openForAppending(const std::wstring &path)
{
    return UniqueHandle(::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

} // namespace

bool appendTrailLine(const QString &file, const QByteArray &line)
{
    UniqueHandle lock(::CreateMutexW(nullptr, FALSE, L"Local\\ZindleDiagnosticTrail"));
    if (!lock)
        return false;
    const DWORD waited = ::WaitForSingleObject(lock.get(), TrailLockWaitMs);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
        return false;
    OwnedMutex owned(lock.release());

    const std::wstring path = nativeLongPath(file);
    UniqueHandle handle = openForAppending(path);
    if (!handle)
        return false;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(handle.get(), &size) && size.QuadPart >= TrailCapBytes) {
        handle.reset();
        moveFileWriteThrough(file, file + QStringLiteral(".1"), MoveMode::ReplaceExisting);
        handle = openForAppending(path);
        if (!handle)
            return false;
    }
    DWORD written = 0;
    return ::WriteFile(handle.get(), line.constData(), DWORD(line.size()), &written, nullptr) &&
           written == DWORD(line.size());
}

} // namespace Zindle
