// Appending to the diagnostic trail on Win32: a named mutex in the "Local\" namespace, so shared by
// the processes of the user's session, orders the appends, and each line is one WriteFile on a
// handle opened for appending only, so no other process's line can land inside it. The name is
// opened once, without following a link at it; everything else (what the file is, how it begins,
// the rename of a full file) is asked of and done through that handle.
#include "platform/diagnostic_trail.h"
#include "platform/diagnostic_trail_p.h"

#include "platform/file_moves.h"
#include "platform/handles.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace Zindle {

namespace {

// Waits at most this long for another process's append; a line is dropped rather than a run held.
const DWORD TrailLockWaitMs = 2000;

bool tokenIsElevated()
{
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return true;
    const UniqueHandle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size))
        return true;
    return elevation.TokenIsElevated != 0;
}

// User Account Control on: only then does an elevated process stand above processes of the same
// user that can change its environment. Windows' own switch, writable by administrators only; a
// missing or unreadable value counts as on.
bool userAccountControlOn()
{
    // The 64-bit view, also from the 32-bit program: where Windows keeps the switch.
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                        0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &raw) != ERROR_SUCCESS)
        return true;
    const UniqueRegistryKey key(raw);
    DWORD value = 1;
    DWORD size = sizeof value;
    if (::RegGetValueW(key.get(), nullptr, L"EnableLUA", RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return true;
    return value != 0;
}

bool isDriveLetter(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

QByteArray readHead(HANDLE file)
{
    char buffer[TrailLineHeadBytes];
    OVERLAPPED fromStart{};
    DWORD read = 0;
    if (!::ReadFile(file, buffer, DWORD(sizeof buffer), &read, &fromStart))
        return QByteArray();
    return QByteArray(buffer, int(read));
}

// Opens the trail for appending, creating it when missing; the link itself when the name is one.
// An empty handle unless the file is acceptable (trailFileAcceptable) and empty or begins like a
// trail line; `size` gets its size.
UniqueHandle openTrail(const std::wstring &path, qint64 *size)
{
    UniqueHandle handle(
        ::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle)
        return UniqueHandle();
    TrailFileFacts facts;
    facts.fileType = ::GetFileType(handle.get());
    BY_HANDLE_FILE_INFORMATION info{};
    // Asked only of a disk file: a device may answer anything.
    if (facts.fileType != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle.get(), &info))
        return UniqueHandle();
    facts.attributes = info.dwFileAttributes;
    facts.links = info.nNumberOfLinks;
    if (!trailFileAcceptable(facts))
        return UniqueHandle();
    *size = qint64(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    if (*size > 0 && !beginsLikeTrailLine(readHead(handle.get())))
        return UniqueHandle();
    return handle;
}

// Renames the open file to the literal ("\\?\") path `target`, replacing a file there, through a
// second handle to the same file: whatever the name now points to, only this file moves.
bool moveAside(HANDLE file, const std::wstring &target)
{
    const UniqueHandle deletable(::ReOpenFile(file, DELETE | SYNCHRONIZE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                              FILE_FLAG_OPEN_REPARSE_POINT));
    if (!deletable)
        return false;
    // The rename takes the system's own form of the path: "\??\" in place of "\\?\".
    const std::wstring name = L"\\??\\" + target.substr(4);
    const size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto *rename = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = DWORD(nameBytes);
    std::memcpy(rename->FileName, name.data(), nameBytes);
    return ::SetFileInformationByHandle(deletable.get(), FileRenameInfo, rename, DWORD(buffer.size())) != 0;
}

} // namespace

bool trailAllowedInThisProcess()
{
    static const bool allowed = !(tokenIsElevated() && userAccountControlOn());
    return allowed;
}

bool trailPathAcceptable(const QString &file)
{
    return file.size() > 3 && isDriveLetter(file.at(0)) && file.at(1) == QLatin1Char(':') &&
           (file.at(2) == QLatin1Char('\\') || file.at(2) == QLatin1Char('/')) &&
           file.indexOf(QLatin1Char(':'), 2) < 0;
}

bool trailDriveAcceptable(uint32_t driveType)
{
    return driveType == DRIVE_FIXED || driveType == DRIVE_REMOVABLE || driveType == DRIVE_RAMDISK;
}

bool trailFileAcceptable(const TrailFileFacts &facts)
{
    return facts.fileType == FILE_TYPE_DISK &&
           (facts.attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
           facts.links == 1;
}

bool appendTrailLine(const QString &file, const QByteArray &line)
{
    if (!trailAllowedInThisProcess() || !trailPathAcceptable(file))
        return false;
    const wchar_t root[] = {wchar_t(file.at(0).unicode()), L':', L'\\', L'\0'};
    if (!trailDriveAcceptable(::GetDriveTypeW(root)))
        return false;

    UniqueHandle lock(::CreateMutexW(nullptr, FALSE, L"Local\\ZindleDiagnosticTrail"));
    if (!lock)
        return false;
    const DWORD waited = ::WaitForSingleObject(lock.get(), TrailLockWaitMs);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
        return false;
    OwnedMutex owned(lock.release());

    const std::wstring path = nativeLiteralPath(file);
    qint64 size = 0;
    UniqueHandle handle = openTrail(path, &size);
    if (!handle)
        return false;
    // A full file that cannot be moved (another program holds it without sharing deletion) takes
    // the line all the same.
    if (size >= TrailCapBytes && moveAside(handle.get(), nativeLiteralPath(file + QStringLiteral(".1")))) {
        handle = openTrail(path, &size);
        if (!handle)
            return false;
    }
    DWORD written = 0;
    return ::WriteFile(handle.get(), line.constData(), DWORD(line.size()), &written, nullptr) &&
           written == DWORD(line.size());
}

} // namespace Zindle
