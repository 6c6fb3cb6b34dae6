// "replace", "createDirectory" and the self-update hand-over on Win32: one-step moves with retries,
// a Users full-control ACL for new directories, and a temporary copy for the swap.
#include "app/file_verbs.h"

#include "app/users_full_control_win.h"
#include "engine/file_replace.h"
#include "engine/installation_files.h"
#include "platform/diagnostic_trail.h"
#include "platform/file_moves.h"
#include "platform/locations.h"
#include "platform/process.h"

#include <windows.h>

#include <QDir>
#include <QFileInfo>

namespace Zindle {

namespace {

const DWORD RetryPauseMs = 200;

// One attempt at a group's job; chosen once before the first attempt.
enum class ReplaceOperation
{
    RemoveDirectory,
    RemoveEmptyDirectory,
    RemoveFile,
    MoveOverExisting,
    Move
};

ReplaceOperation chooseOperation(const ReplaceGroup &group)
{
    if (group.removesEmptyFolder())
        return ReplaceOperation::RemoveEmptyDirectory;
    if (group.deletesTarget())
        return QFileInfo(group.target).isDir() ? ReplaceOperation::RemoveDirectory
                                               : ReplaceOperation::RemoveFile;
    return QFileInfo::exists(group.target) ? ReplaceOperation::MoveOverExisting : ReplaceOperation::Move;
}

bool attempt(ReplaceOperation operation, const QString &target, const QString &source)
{
    switch (operation) {
    case ReplaceOperation::RemoveDirectory:
        // A junction or directory link inside is removed as a link; its target is not entered.
        return removeTree(target);
    case ReplaceOperation::RemoveEmptyDirectory:
        // The system refuses a folder that is not empty; nothing inside is ever touched.
        return ::RemoveDirectoryW(nativeLiteralPath(target).c_str()) != 0;
    case ReplaceOperation::RemoveFile:
        // Nothing to delete is a failed attempt, as the verb has always counted it.
        if (!QFileInfo::exists(target) && !isReparsePoint(target)) {
            ::SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        // Made writable first when it is read-only; a link goes as the link.
        return removeTree(target);
    case ReplaceOperation::MoveOverExisting:
        // Replacing works on files only, as the system documents it; some implementations would
        // otherwise move a folder over the target file and lose it.
        if (QFileInfo(source).isDir() || QFileInfo(target).isDir())
            return false;
        // The launcher's hand-over replaces the installation's own file, which may have been
        // marked read-only; any other target is replaced only as it is.
        if (source.compare(target + PendingLauncherSuffix, Qt::CaseInsensitive) == 0)
            return replaceFile(source, target);
        return moveFileWriteThrough(source, target, MoveMode::ReplaceExisting);
    case ReplaceOperation::Move:
        return moveFileWriteThrough(source, target, MoveMode::FailIfExists);
    }
    return false;
}

bool runGroup(const ReplaceGroup &group)
{
    const ReplaceOperation operation = chooseOperation(group);
    DWORD lastError = 0;
    for (int i = 0; i < group.tries; ++i) {
        if (attempt(operation, group.target, group.source))
            return true;
        lastError = ::GetLastError();
        ::Sleep(RetryPauseMs);
    }
    traceFailure("replace", failureAt(Failure::ReplaceFailed, group.target, lastError));
    return false;
}

QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

} // namespace

int runReplace(const QStringList &arguments, const QString &commandTail)
{
    bool continueOn = true;
    int result = 0;
    const QVector<ReplaceGroup> groups = parseReplaceGroups(arguments);
    for (int i = 0; continueOn && i < groups.size(); ++i) {
        if (runGroup(groups.at(i))) {
            result = 0;
        } else {
            result = -1;
            continueOn = groups.at(i).continueOnFailure;
        }
    }
    return continueOn ? runAfterSeparator(commandTail) : result;
}

bool createDirectoryLevel(const QString &path, SECURITY_ATTRIBUTES *security)
{
    return ::CreateDirectoryW(QDir::toNativeSeparators(path).toStdWString().c_str(), security);
}

void createSharedDirectories(const QStringList &directories, const DirectoryLevelCreator &createLevel)
{
    UsersFullControl security;
    for (const QString &directory : directories) {
        const QString path =
            QDir::cleanPath(QDir::current().absoluteFilePath(QDir::fromNativeSeparators(directory)));
        // The missing levels, topmost first: it gets the descriptor, the ones below inherit it.
        QStringList missing;
        for (QString level = path; !level.isEmpty() && !QFileInfo::exists(level); level = parentOf(level))
            missing.prepend(level);
        for (int i = 0; i < missing.size(); ++i) {
            // A level another process made in the meantime will do; any other failure ends this
            // directory (a file in the way, no right to create).
            if (!createLevel(missing.at(i), i == 0 ? security.attributes() : nullptr) &&
                !QFileInfo(missing.at(i)).isDir())
                break;
        }
    }
}

extern "C" int32_t __cdecl replaceCommand(const wchar_t *commandTail)
{
    return runReplace(processArguments(), QString::fromWCharArray(commandTail));
}

extern "C" int32_t __cdecl createDirectoryCommand(const wchar_t *)
{
    createSharedDirectories(processArguments().mid(2));
    return 0;
}

extern "C" int32_t __cdecl selfUpdateHandoff(const wchar_t *)
{
    const QString program = QDir::toNativeSeparators(executableInfo().absoluteFilePath());
    runFromTempCopy(replaceArguments({{program, program + PendingLauncherSuffix, 5, true}}, {program}));
    return 0;
}

} // namespace Zindle
