// The one-step replacing move on Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING.
#include "engine/file_replace.h"

#include <QDir>

#include <windows.h>

#include <string>

namespace {

// Native form of an absolute path, with the long-path prefix when it would not fit MAX_PATH.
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

} // namespace

bool replaceFile(const QString &source, const QString &target)
{
    const std::wstring from = nativeLongPath(source);
    const std::wstring to = nativeLongPath(target);
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
