// Moving a finished file over the one it replaces in one step, so that a reader never finds the
// target missing or half written.
#pragma once

#include <QString>

// Moves source to target on the same volume, replacing an existing target file. False when the
// move fails (the target is a directory, is read-only or is held open without delete sharing,
// as a running module is); source and target are then as they were.
bool replaceFile(const QString &source, const QString &target);
