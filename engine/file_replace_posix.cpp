// The one-step replacing move in the native Linux build (tests and fuzzing): rename(2), which
// replaces an existing target file atomically and refuses to put a file over a directory.
#include "engine/file_replace.h"

#include <QFile>

#include <cstdio>

bool replaceFile(const QString &source, const QString &target)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    return std::rename(from.constData(), to.constData()) == 0;
}
