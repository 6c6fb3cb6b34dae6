// The parts of the safe file operations that need no system call of their own: the temporary
// name of an atomic write, the write itself built on a durable write and a one-step move, and the
// walk from a base folder to a path that looks for a link on the way.
#include "engine/file_replace.h"

#include <QDir>
#include <QFile>

namespace Zindle {

QString atomicTemporaryPath(const QString &path)
{
    return path + QStringLiteral(".new");
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QString temporary = atomicTemporaryPath(path);
    if (!writeFileDurably(temporary, bytes))
        return false;
    if (replaceFile(temporary, path))
        return true;
    QFile::remove(temporary);
    return false;
}

ReparsePointCheck::ReparsePointCheck(const QString &base)
    : base_(QDir::cleanPath(base)), baseIsLink_(isReparsePoint(base_))
{
}

bool ReparsePointCheck::crosses(const QString &path)
{
    if (baseIsLink_)
        return true;
    const QString target = QDir::cleanPath(path);
    if (target.size() <= base_.size())
        return false; // the base itself, asked about once already
    // The folders between base and path, each asked about once while it is remembered; then the
    // path itself.
    for (int slash = target.indexOf(QLatin1Char('/'), base_.size() + 1); slash != -1;
         slash = target.indexOf(QLatin1Char('/'), slash + 1)) {
        const QString folder = target.left(slash);
        if (plainFolders_.contains(folder))
            continue;
        if (isReparsePoint(folder))
            return true;
        if (remembered_ > FolderMemoryLimit - folder.size()) {
            plainFolders_.clear();
            remembered_ = 0;
        }
        plainFolders_.insert(folder);
        remembered_ += folder.size();
    }
    return isReparsePoint(target);
}

#ifdef ZINDLE_FAULT_STEPS
namespace {

std::function<void(const QString &)> &entryListedHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

} // namespace

void setEntryListedHook(std::function<void(const QString &path)> hook)
{
    entryListedHook() = std::move(hook);
}

void entryListed(const QString &path)
{
    if (entryListedHook())
        entryListedHook()(path);
}
#endif

} // namespace Zindle
