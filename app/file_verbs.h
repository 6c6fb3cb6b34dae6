// The small file-system jobs of the executable: "replace" (move into place or delete files that
// were in use, then start a follow-up command), "createDirectory" (directories that the local
// Users group may fully control) and the hand-over that swaps in a pending self-update.
#pragma once

#include "platform/command_handler.h"
#include "platform/verbs.h"

#include <QString>
#include <QStringList>

#include <functional>

#include <windows.h>

namespace Zindle {

extern "C" {
// "replace" target source tries continue... [-- command]: reads the process arguments. Returns
// runAfterSeparator's result (1 started, 0 start failed, -1 no " -- ") when every group succeeded
// or failed with a continue flag other than "0"; -1 when a group with continue flag "0" failed.
int32_t __cdecl replaceCommand(const wchar_t *commandTail);

// "createDirectory" dir...: creates each missing directory, the topmost missing level with a full
// control entry for BUILTIN\Users that everything below inherits. Always 0; callers check for the
// directories themselves.
int32_t __cdecl createDirectoryCommand(const wchar_t *commandTail);

// Starts a temporary copy that moves "<this executable>.pending" onto this executable and then
// starts the executable again. Always 0; the process is expected to end right after.
int32_t __cdecl selfUpdateHandoff(const wchar_t *commandTail);
}

// The work of replaceCommand on an explicit argument list (program path and verb at positions 0
// and 1) and command tail.
int runReplace(const QStringList &arguments, const QString &commandTail);

// Creates one directory level with the given security attributes (nullptr: it inherits from its
// parent); false when it was not created.
using DirectoryLevelCreator = std::function<bool(const QString &path, SECURITY_ATTRIBUTES *security)>;
// The creator the verb uses: CreateDirectoryW.
bool createDirectoryLevel(const QString &path, SECURITY_ATTRIBUTES *security);

// The work of createDirectoryCommand on explicit directories, each missing level created by
// createLevel from the topmost down. Never fails visibly.
void createSharedDirectories(const QStringList &directories,
                             const DirectoryLevelCreator &createLevel = createDirectoryLevel);

} // namespace Zindle
