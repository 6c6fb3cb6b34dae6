// The parts of the safe file operations that need no system call of their own: the temporary
// name of an atomic write, the write itself built on a durable write and a one-step move, and the
// walk from a base folder to a path that looks for a link on the way.
#include "engine/file_replace.h"

#include <QDir>
#include <QFile>
#include <QStringList>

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
    QString current = base_;
    const QString rest = QDir::cleanPath(path).mid(current.size());
    const QStringList segments = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : segments) {
        current += QLatin1Char('/') + segment;
        if (plain_.contains(current))
            continue;
        if (isReparsePoint(current))
            return true;
        plain_.insert(current);
    }
    return false;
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
