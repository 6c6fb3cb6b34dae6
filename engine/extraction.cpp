// The extraction of a whole archive into a version folder, with its undo: every entry name is
// checked first, every file is decoded into a staging folder (or in place when it is new) and
// flushed to the disk, and only then moved over what the target holds; a failure takes away the
// files and folders the extraction made. The staging folder goes with the link-safe removal: it
// lies in a root that other local users may be able to write into.
#include "engine/extraction.h"

#include "engine/file_flusher_p.h"
#include "engine/file_replace.h"
#include "net/safe_names.h"
#include "net/volume_space.h"
#include "platform/fault_steps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

namespace Zindle {

namespace {

// An entry name as a path below the target, or an empty string when the name is not a harmless
// relative path (absolute, a drive, a UNC name, "..", a stream name, a reserved device name).
QString checkedEntryPath(const QString &name)
{
    if (!isSafeRelativePath(name))
        return QString();
    // Both separators separate in an archive, whatever the system's own one is.
    return QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Directories this extraction created, so that a failed one can take them away again.
class CreatedDirectories
{
public:
    // Make-path of an absolute directory path, remembering the levels that did not exist. A path
    // already made or found here is not looked at again (most files share their folder).
    bool makePath(const QString &path)
    {
        if (present_.contains(path))
            return true;
        QStringList missing;
        for (QString level = path; !QFileInfo::exists(level); level = QFileInfo(level).path()) {
            missing.prepend(level);
            if (QFileInfo(level).path() == level)
                break;
        }
        const bool made = QDir().mkpath(path);
        for (const QString &level : missing) {
            if (QFileInfo(level).isDir())
                created_.append(level);
        }
        if (made)
            present_.insert(path);
        return made;
    }

    // Removes the remembered directories that are empty, deepest first.
    void removeEmpty()
    {
        for (int i = created_.size() - 1; i >= 0; --i)
            QDir().rmdir(created_.at(i));
        created_.clear();
        present_.clear();
    }

private:
    QStringList created_;
    QSet<QString> present_;
};

// An entry as the extraction goes through it: its path is worked out again from the reader each
// time it is needed, so that the plan costs a few bytes an entry, whatever the names.
struct PlannedEntry
{
    uint32_t index;
    bool directory;
    bool created = false; // written in its place, new to the target
    bool staged = false;  // written to the staging folder, to replace an existing file
};

} // namespace

bool extractArchive(QIODevice *device, const QString &targetDirectory, size_t wholeFolderLimit,
                    ExtractionFailure *failure)
{
    ExtractionFailure unused;
    ExtractionFailure &why = failure ? *failure : unused;
    why = ExtractionFailure();
    ArchiveReader reader(device);
    if (!reader.isOpen())
        return false;
    reader.setWholeFolderLimit(wholeFolderLimit);
    const uint32_t count = reader.entryCount();
    if (count == 0)
        return true;

    QString target = QDir::cleanPath(QDir(QDir::fromNativeSeparators(targetDirectory)).absolutePath());
    const QString base = target.endsWith(QLatin1Char('/')) ? target : target + QLatin1Char('/');
    // The entry's path in the target; empty when its name is not harmless or leaves the target.
    const auto finalPathOf = [&](uint32_t index) {
        const QString relative = checkedEntryPath(reader.entryName(index));
        const QString path = QDir::cleanPath(base + relative);
        if (relative.isEmpty() || !path.startsWith(base) || path.size() == base.size())
            return QString();
        return path;
    };

    // Every name is judged before anything is written. No write may pass through a junction or a
    // directory link either: one in the way of any entry, the target folder itself included, ends
    // the extraction before anything is written.
    std::vector<PlannedEntry> plan;
    plan.reserve(count);
    ReparsePointCheck links(target);
    for (uint32_t i = 0; i < count; ++i) {
        const QString finalPath = finalPathOf(i);
        if (finalPath.isEmpty() || links.crosses(finalPath))
            return false;
        plan.push_back({i, reader.isDirectory(i)});
    }
    // Refused before anything is written when the entries cannot fit: their sizes alone (without
    // the file system's own overhead) exceed what the volume has free for this user.
    const VolumeSpace space = faultRefused("volume-free-space") ? VolumeSpace() : volumeSpace(target);
    if (space.available >= 0 && reader.totalUnpackedSize() > quint64(space.available)) {
        why.volumeTooSmall = true;
        why.path = space.root.isEmpty() ? target : space.root;
        return false;
    }

    CreatedDirectories created;
    created.makePath(target);
    QTemporaryDir staging(base + QStringLiteral(".zindle-extract-XXXXXX"));
    if (!staging.isValid()) {
        created.removeEmpty();
        return false;
    }
    // Never Qt's recursive delete: it would enter a junction planted in the staging folder.
    staging.setAutoRemove(false);
    const QString stagingPath = staging.path();

    // First every file is decoded and written in full, as its bytes come out of the decoder: a
    // file that is new to the target is written in its place, one that would replace an existing
    // file is written beside the target. Both are created new, so neither a file nor a link that
    // someone put at either name beforehand is ever written through. An entry that cannot be
    // decoded (or fails its checksum) or a disk that fills up then leaves the target as it was:
    // the new files, complete or not, are removed again and nothing existing has been touched.
    // Each finished file goes, still open, to the flusher's threads, which flush it through its
    // own handle while the next ones are decoded: the manifest written after the extraction must
    // never vouch for data that a power loss can still take away.
    const auto stagedPathOf = [&](uint32_t index) { return staging.filePath(QString::number(index)); };
    FileFlusher flusher;
    const auto undo = [&] {
        flusher.cancel();
        for (const PlannedEntry &entry : plan) {
            if (entry.created)
                QFile::remove(finalPathOf(entry.index));
        }
        reader.release();
        removeTree(stagingPath);
        created.removeEmpty();
    };
    for (PlannedEntry &entry : plan) {
        if (entry.directory)
            continue;
        const QString finalPath = finalPathOf(entry.index);
        // Creating the file only when it is new answers "is it there?" in the same step.
        created.makePath(QFileInfo(finalPath).path());
        NewFileDevice file;
        if (file.create(finalPath)) {
            entry.created = true;
        } else if (file.nameTaken()) {
            entry.staged = true;
            file.create(stagedPathOf(entry.index));
        }
        if (!file.isOpen() || !reader.readEntry(entry.index, &file)) {
            why.systemError = file.systemError();
            why.path = entry.staged ? stagedPathOf(entry.index) : finalPath;
            file.close(); // an open file cannot be removed
            undo();
            return false;
        }
        flusher.add(file.takeFile());
    }
    // The reader stays open: the names of the staged files are read again when they are placed.
    if (!flusher.finish()) {
        why.systemError = flusher.failedError();
        why.path = flusher.failedPath();
        undo();
        return false;
    }

    // Then the finished files replace the old ones, each in one step, in archive order.
    for (const PlannedEntry &entry : plan) {
        if (entry.directory) {
            created.makePath(finalPathOf(entry.index)); // a failure shows when a file is placed in it
            continue;
        }
        if (!entry.staged)
            continue; // written in place already
        const QString finalPath = finalPathOf(entry.index);
        created.makePath(QFileInfo(finalPath).path());
        if (!replaceFile(stagedPathOf(entry.index), finalPath)) {
            removeTree(stagingPath);
            created.removeEmpty();
            return false;
        }
        faultStep(FaultStep::ReplacingFiles);
    }
    removeTree(stagingPath);
    return true;
}

} // namespace Zindle
