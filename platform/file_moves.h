// One-step moves of files, the program's only use of MoveFileExW: always write-through, and always
// with the long-path form of both paths, so that a path beyond MAX_PATH works wherever a file is
// moved (the replacing move of the engine, the launcher's placement, the "replace" verb).
#pragma once

#include <QString>

#include <string>

namespace Zindle {

// The native form of a path made absolute, with the "\\?\" (or "\\?\UNC\") prefix when it would
// not fit MAX_PATH. Never fails.
std::wstring nativeLongPath(const QString &path);

// The native form of a path made absolute, always with the "\\?\" (or "\\?\UNC\") prefix: the
// system takes such a path literally, so a name ending in a dot or a blank stays that name instead
// of being trimmed to another entry's, and a path of any length works. Never fails.
std::wstring nativeLiteralPath(const QString &path);

enum class MoveMode
{
    FailIfExists,
    ReplaceExisting, // an existing target file is replaced in the same step
};

// Moves source to target on the same volume (MoveFileExW, write-through). False when the system
// refuses the move (a target in the way with FailIfExists, a directory or a locked target file
// with ReplaceExisting); source and target are then as they were.
bool moveFileWriteThrough(const QString &source, const QString &target, MoveMode mode);

} // namespace Zindle
