// The one-step moves of file_moves.h on Win32.
#include "platform/file_moves.h"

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
    return ::MoveFileExW(from.c_str(), to.c_str(), flags) != 0;
}

} // namespace Zindle
