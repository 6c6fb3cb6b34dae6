// The file operations of file_replace.h on Win32: MoveFileExW with replace-existing and
// write-through, FlushFileBuffers, and a folder walk with FindFirstFileW that looks at each
// entry's attributes before it enters it, so that a reparse point is never followed. The walk
// names every entry in the literal "\\?\" form: a plain path loses a trailing dot or blank of
// each name, so a folder "X." would be entered as "X", which may be a link.
#include "engine/file_replace.h"

#include "platform/file_moves.h"
#include "platform/handles.h"

#include <QDir>

#include <windows.h>

#include <string>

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

// Deletes one file or link entry, clearing a read-only attribute when the first try fails.
bool removeEntry(const std::wstring &path, DWORD attributes)
{
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const auto remove = [&] {
        return directory ? ::RemoveDirectoryW(path.c_str()) != 0 : ::DeleteFileW(path.c_str()) != 0;
    };
    if (remove())
        return true;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        ::SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
        return remove();
    }
    return false;
}

// Deletes a real folder's entries and then the folder; links below it are removed as links.
bool removeFolder(const std::wstring &folder)
{
    bool allGone = true;
    WIN32_FIND_DATAW found;
    const std::wstring pattern = folder + L"\\*";
    const UniqueFindHandle search(::FindFirstFileW(pattern.c_str(), &found));
    if (search) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = folder + L"\\" + name;
            entryListed(QDir::fromNativeSeparators(QString::fromStdWString(child.substr(4))));
            const DWORD attributes = found.dwFileAttributes;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                allGone = removeFolder(child) && allGone;
            else
                allGone = removeEntry(child, attributes) && allGone;
        } while (::FindNextFileW(search.get(), &found));
    }
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    return removeEntry(folder,
                       attributes == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_DIRECTORY : attributes) &&
           allGone;
}

} // namespace

bool replaceFile(const QString &source, const QString &target)
{
    return moveFileWriteThrough(source, target, MoveMode::ReplaceExisting);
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
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return removeFolder(native);
    return removeEntry(native, attributes);
}

} // namespace Zindle
