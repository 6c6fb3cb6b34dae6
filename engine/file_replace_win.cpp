// The file operations of file_replace.h on Win32: MoveFileExW with replace-existing and
// write-through (clearing a read-only attribute of the target through its own handle when that is
// what refuses it), FlushFileBuffers, and a folder walk that holds every folder it works in open
// without delete sharing, lists it through that handle, and opens each entry as itself
// (FILE_FLAG_OPEN_REPARSE_POINT) and judges it on its own handle before it enters or deletes it,
// so that a reparse point is never followed, not even one swapped in after the listing. The walk
// names every entry in the literal "\\?\" form: a plain path loses a trailing dot or blank of
// each name, so a folder "X." would be entered as "X", which may be a link.
#include "engine/file_replace.h"

#include "platform/file_moves.h"
#include "platform/handles.h"

#include <QDir>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace Zindle {

namespace {

bool writeAll(HANDLE file, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const DWORD chunk = DWORD(qMin<qint64>(left, 1 << 20));
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

// One entry opened as itself, never as what a reparse point at its name leads to, and without
// delete sharing: while it is open nobody can rename or delete it or put anything else under its
// name, so a path below a held folder stays below it. Attributes and identity come from the
// handle, not from an earlier listing.
struct OpenedEntry
{
    UniqueHandle handle;
    DWORD attributes = 0;
    quint64 id = 0;
    bool canDelete = false;
    bool canList = false;
    bool canWriteAttributes = false;

    bool isLink() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    bool isFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !isLink(); }
};

struct OpenTry
{
    DWORD access;
    DWORD share;
};
const DWORD HeldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
const DWORD AllSharing = HeldSharing | FILE_SHARE_DELETE;
const DWORD AttributesAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// For a removal: as much of the access it needs as the entry's other users allow. A folder that
// someone has open as a working folder can still be emptied, a file that another program shares
// with deleters only can still be deleted.
const OpenTry RemovalTries[] = {
    {AttributesAccess | DELETE | FILE_LIST_DIRECTORY | FILE_WRITE_ATTRIBUTES, HeldSharing},
    {AttributesAccess | FILE_LIST_DIRECTORY, HeldSharing},
    {AttributesAccess | DELETE | FILE_WRITE_ATTRIBUTES, AllSharing},
    {AttributesAccess | DELETE, AllSharing},
};
// For a folder held while files in it are read, moved and deleted by name: no delete access of its
// own, which would make the system refuse every rename inside it (a rename opens the folder with
// write access sharing reading and writing only).
const OpenTry HoldingTries[] = {
    {AttributesAccess | FILE_LIST_DIRECTORY, HeldSharing},
};

// Opens the entry at a literal path with the first of the tries that the system grants. False
// when it cannot be opened at all (GetLastError tells why).
template <size_t N> bool openEntry(const std::wstring &path, OpenedEntry *entry, const OpenTry (&tries)[N])
{
    DWORD firstError = ERROR_SUCCESS;
    for (const OpenTry &t : tries) {
        UniqueHandle handle(::CreateFileW(path.c_str(), t.access, t.share, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr));
        if (!handle) {
            const DWORD error = ::GetLastError();
            if (firstError == ERROR_SUCCESS)
                firstError = error;
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                break;
            continue;
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(handle.get(), &info))
            return false;
        entry->handle = std::move(handle);
        entry->attributes = info.dwFileAttributes;
        entry->id = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        entry->canDelete = (t.access & DELETE) != 0;
        // Listed only while nobody can rename or delete it.
        entry->canList = (t.access & FILE_LIST_DIRECTORY) != 0 && !(t.share & FILE_SHARE_DELETE);
        entry->canWriteAttributes = (t.access & FILE_WRITE_ATTRIBUTES) != 0;
        return true;
    }
    ::SetLastError(firstError);
    return false;
}

bool isMissing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// True when a system that follows a link on opening (Wine does, with the host's symbolic links)
// shows one at the name: the handle then belongs to the link's target.
bool namedAsLink(const std::wstring &path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Sets the attributes of an open entry (FILE_ATTRIBUTE_NORMAL for none); times stay as they are.
bool setAttributes(HANDLE handle, DWORD attributes)
{
    // Only the attributes a program may set; the others (a folder's, a link's) are the system's.
    const DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = (attributes & settable) ? (attributes & settable) : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool markForDeletion(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Deletes an open file, link or emptied folder as the entry it is, clearing a read-only attribute
// when the system refuses it for that. The handle is closed on return; the name goes with it.
bool deleteOpened(OpenedEntry &entry, const std::wstring &path)
{
    if (!entry.canDelete) {
        // Opened to be emptied only: the name goes by name, which removes a link as the link.
        entry.handle.reset();
        return (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str()) != 0
                                                             : ::DeleteFileW(path.c_str()) != 0;
    }
    bool deleted = markForDeletion(entry.handle.get());
    if (!deleted && ::GetLastError() == ERROR_ACCESS_DENIED && (entry.attributes & FILE_ATTRIBUTE_READONLY) &&
        entry.canWriteAttributes &&
        setAttributes(entry.handle.get(), entry.attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)))
        deleted = markForDeletion(entry.handle.get());
    entry.handle.reset();
    return deleted;
}

bool removeListedEntry(const std::wstring &path, DWORD listedAttributes, quint64 listedId);

// Sets or clears the read-only attribute of the file at a literal path, through a handle on the
// file itself. False when there is no such file (a folder or a link is never changed), when it
// already is as asked, or when the change fails.
bool setReadOnly(const std::wstring &path, bool readOnly)
{
    const UniqueHandle file(
        ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file || !::GetFileInformationByHandle(file.get(), &info))
        return false;
    const DWORD attributes = info.dwFileAttributes;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || namedAsLink(path) ||
        bool(attributes & FILE_ATTRIBUTE_READONLY) == readOnly)
        return false;
    return setAttributes(file.get(), readOnly ? attributes | FILE_ATTRIBUTE_READONLY
                                              : attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
}

// Deletes every entry of a held folder but the one named `kept`, each opened and judged on its
// own handle. The listing is read from the folder's handle in pieces of a fixed size, so neither
// the number of entries nor the depth of the tree decides how much is kept at a time beyond one
// piece a level.
bool emptyHeldFolder(HANDLE folder, const std::wstring &folderPath, const std::wstring &kept = std::wstring(),
                     const std::function<void()> &afterEach = {})
{
    std::vector<LONGLONG> buffer(4096 / sizeof(LONGLONG));
    const DWORD size = DWORD(buffer.size() * sizeof(LONGLONG));
    bool allGone = true;
    // From the start each time: a folder emptied but for one entry is listed again to go itself.
    FILE_INFO_BY_HANDLE_CLASS piece = FileIdBothDirectoryRestartInfo;
    while (::GetFileInformationByHandleEx(folder, piece, buffer.data(), size)) {
        piece = FileIdBothDirectoryInfo;
        const char *record = reinterpret_cast<const char *>(buffer.data());
        for (;;) {
            const auto *info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(record);
            const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L".." &&
                (kept.empty() || ::CompareStringOrdinal(name.c_str(), int(name.size()), kept.c_str(),
                                                        int(kept.size()), TRUE) != CSTR_EQUAL)) {
                const std::wstring child = folderPath + L"\\" + name;
                entryListed(QDir::fromNativeSeparators(QString::fromStdWString(child.substr(4))));
                allGone =
                    removeListedEntry(child, info->FileAttributes, quint64(info->FileId.QuadPart)) && allGone;
                if (afterEach)
                    afterEach();
            }
            if (info->NextEntryOffset == 0)
                break;
            record += info->NextEntryOffset;
        }
    }
    return ::GetLastError() == ERROR_NO_MORE_FILES && allGone;
}

// Empties a real folder held open and deletes it.
bool removeOpenedFolder(OpenedEntry &entry, const std::wstring &path)
{
    const bool emptied = entry.canList && emptyHeldFolder(entry.handle.get(), path);
    return deleteOpened(entry, path) && emptied;
}

// Removes an entry that a folder's listing named, as what it is now: a link (on its handle) is
// removed as the link; anything that is not the entry listed (a folder moved away and a link put
// in its place, which a system that follows links on opening shows as the link's target) is left
// alone; a real folder is emptied while held and then deleted.
bool removeListedEntry(const std::wstring &path, DWORD listedAttributes, quint64 listedId)
{
    OpenedEntry entry;
    if (!openEntry(path, &entry, RemovalTries))
        return isMissing(::GetLastError());
    if (entry.isLink())
        return deleteOpened(entry, path);
    const bool knownId = listedId != 0 && listedId != ~quint64(0);
    if ((listedAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || (knownId && listedId != entry.id))
        return false;
    if (entry.isFolder())
        return removeOpenedFolder(entry, path);
    return deleteOpened(entry, path);
}

} // namespace

bool replaceFile(const QString &source, const QString &target)
{
    if (moveFileWriteThrough(source, target, MoveMode::ReplaceExisting))
        return true;
    const DWORD error = ::GetLastError();
    // Windows refuses to move a file over a read-only one. The attribute is cleared on the file
    // itself (a link is never opened through) and put back when the move fails all the same.
    const std::wstring native = nativeLiteralPath(target);
    if (error != ERROR_ACCESS_DENIED || !setReadOnly(native, false))
        return false;
    if (moveFileWriteThrough(source, target, MoveMode::ReplaceExisting))
        return true;
    const DWORD again = ::GetLastError();
    setReadOnly(native, true);
    ::SetLastError(again);
    return false;
}

bool writeFileDurably(const QString &path, const QByteArray &bytes)
{
    const std::wstring native = nativeLongPath(path);
    bool written = false;
    {
        UniqueHandle file(::CreateFileW(native.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return false;
        written = writeAll(file.get(), bytes) && ::FlushFileBuffers(file.get());
    }
    if (!written)
        ::DeleteFileW(native.c_str());
    return written;
}

bool flushToDisk(const QString &path)
{
    // Writing access is what FlushFileBuffers asks for; sharing everything keeps any other
    // handle of the file (and a delete) working while the flush runs.
    const UniqueHandle file(::CreateFileW(nativeLongPath(path).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && ::FlushFileBuffers(file.get());
}

bool isReparsePoint(const QString &path)
{
    const DWORD attributes = ::GetFileAttributesW(nativeLiteralPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool removeTree(const QString &path)
{
    const std::wstring native = nativeLiteralPath(path);
    OpenedEntry entry;
    if (!openEntry(native, &entry, RemovalTries))
        return ::GetFileAttributesW(native.c_str()) == INVALID_FILE_ATTRIBUTES && isMissing(::GetLastError());
    if (entry.isLink())
        return deleteOpened(entry, native);
    // Held now, the name cannot change any more; a link seen by name was followed on opening.
    if (namedAsLink(native))
        return false;
    if (entry.isFolder())
        return removeOpenedFolder(entry, native);
    return deleteOpened(entry, native);
}

struct HeldFolder::Private
{
    std::wstring path;
    OpenedEntry entry;
};

HeldFolder::HeldFolder(const QString &path) : d_(new Private)
{
    d_->path = nativeLiteralPath(path);
    if (!openEntry(d_->path, &d_->entry, HoldingTries) || !d_->entry.isFolder() || !d_->entry.canList ||
        namedAsLink(d_->path))
        d_->entry.handle.reset();
}

HeldFolder::~HeldFolder() = default;

bool HeldFolder::isHeld() const
{
    return bool(d_->entry.handle);
}

bool HeldFolder::removeEntriesExcept(const QString &kept, const std::function<void()> &afterEach)
{
    return isHeld() && emptyHeldFolder(d_->entry.handle.get(), d_->path, kept.toStdWString(), afterEach);
}

bool HeldFolder::removeAll()
{
    return isHeld() && removeOpenedFolder(d_->entry, d_->path);
}

} // namespace Zindle
