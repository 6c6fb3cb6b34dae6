// The one-step moves of file_moves.h on Win32.
#include "platform/file_moves.h"

#include <QDir>

#include <windows.h>

std::wstring nativeLongPath(const QString &path)
{
    QString native = QDir::toNativeSeparators(QDir::cleanPath(QDir(path).absolutePath()));
    if (native.size() >= MAX_PATH - 12 && !native.startsWith(QLatin1String("\\\\?\\"))) {
        if (native.startsWith(QLatin1String("\\\\")))
            native = QStringLiteral("\\\\?\\UNC\\") + native.mid(2);
        else
            native.prepend(QLatin1String("\\\\?\\"));
    }
    return native.toStdWString();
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
