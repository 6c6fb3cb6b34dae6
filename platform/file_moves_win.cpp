// The one-step moves of file_moves.h on Win32.
#include "platform/file_moves.h"

#include "platform/fault_steps.h"

#include <QDir>

#include <windows.h>

namespace Zindle {

namespace {

QString nativeAbsolutePath(const QString &path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir(path).absolutePath()));
}

QString withLiteralPrefix(const QString &native)
{
    if (native.startsWith(QLatin1String("\\\\?\\")) || native.startsWith(QLatin1String("\\\\.\\")))
        return native;
    if (native.startsWith(QLatin1String("\\\\")))
        return QStringLiteral("\\\\?\\UNC\\") + native.mid(2);
    return QStringLiteral("\\\\?\\") + native;
}

} // namespace

std::wstring nativeLongPath(const QString &path)
{
    const QString native = nativeAbsolutePath(path);
    return (native.size() >= MAX_PATH - 12 ? withLiteralPrefix(native) : native).toStdWString();
}

std::wstring nativeLiteralPath(const QString &path)
{
    return withLiteralPrefix(nativeAbsolutePath(path)).toStdWString();
}

bool moveFileWriteThrough(const QString &source, const QString &target, MoveMode mode)
{
    const std::wstring from = nativeLongPath(source);
    const std::wstring to = nativeLongPath(target);
    DWORD flags = MOVEFILE_WRITE_THROUGH;
    if (mode == MoveMode::ReplaceExisting)
        flags |= MOVEFILE_REPLACE_EXISTING;
#ifdef ZINDLE_FAULT_STEPS
    // Windows refuses to move a file over a read-only one; Wine lets the move through. A test
    // build does as Windows does when ZINDLE_FAULT_REFUSE asks for it.
    if (mode == MoveMode::ReplaceExisting && faultRefused("read-only-target")) {
        const DWORD attributes = ::GetFileAttributesW(to.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
    }
#endif
    return ::MoveFileExW(from.c_str(), to.c_str(), flags) != 0;
}

} // namespace Zindle
