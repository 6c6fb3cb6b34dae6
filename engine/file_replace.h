// File operations that neither a crash nor a planted link can turn against the installation:
// moving a finished file over the one it replaces in one step, writing a document so that a
// reader finds either the old or the new one complete, and deleting folders without ever
// following a junction or a directory symbolic link out of them.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace Zindle {

// Moves source to target on the same volume, replacing an existing target file. Only for targets
// the installation owns (its files in the root and the version folders): a read-only target, which
// Windows refuses to replace, is made writable first, through a handle on the file itself, never
// on what a link at its name leads to. False when the move fails (the target is a directory, a
// link that is read-only, or is held open without delete sharing, as a running module is); source
// and target are then as they were, the target's read-only attribute included.
bool replaceFile(const QString &source, const QString &target);

// Writes the bytes to path (created or truncated) and flushes them to the disk. False when the
// file cannot be written completely; a partial file is then removed.
bool writeFileDurably(const QString &path, const QByteArray &bytes);

// Writes what the system still caches of an existing, finished file to the disk, so that a power
// loss after this cannot leave it empty or zero-filled (moving it or writing the file that vouches
// for it makes only names and sizes durable, not the data). False when the file cannot be opened
// for writing or the flush fails.
bool flushToDisk(const QString &path);

// The temporary name under which writeFileAtomically prepares a file: "<path>.new".
QString atomicTemporaryPath(const QString &path);

// Writes the bytes to the temporary name in the same folder, flushes them to the disk and moves
// that file over path in one write-through step. False when any step fails (full disk, a folder
// or a locked file in the way); path is then exactly as it was and the temporary file is gone.
bool writeFileAtomically(const QString &path, const QByteArray &bytes);

// True when something exists at path and is a reparse point (a junction, a symbolic link to a
// directory, a mount point). False for plain files and folders and for missing paths.
bool isReparsePoint(const QString &path);

// Whether a write below base would pass through a reparse point (a junction or a directory link)
// and so land somewhere else. One check serves one pass over many paths below one base and asks
// the system about each folder on the way once: an archive's entries share most of their folders,
// and each question costs a round trip to the file system. A folder found plain (or missing) is
// taken as plain for the rest of the check's life, so use it before anything is written. Only
// folders are remembered, never the paths themselves (each is asked about every time), and only
// up to FolderMemoryLimit characters of their names, so that a package of many entries or deep
// paths cannot make the check grow: past the limit it forgets and starts remembering afresh.
class ReparsePointCheck
{
public:
    // The most characters of folder paths one check remembers (4 MiB of text: thousands of
    // folders of a real client).
    static const int FolderMemoryLimit = 1 << 21;

    explicit ReparsePointCheck(const QString &base);
    // True when path, or any folder between base (included) and path, exists as a reparse point.
    // Both are absolute with "/" separators and path lies below base; false otherwise.
    bool crosses(const QString &path);

private:
    QString base_;
    bool baseIsLink_;
    QSet<QString> plainFolders_;
    int remembered_ = 0; // characters in plainFolders_
};

// Deletes path: a file (made writable first when it is read-only), or a folder with everything
// in it. A reparse point, at path or anywhere below it, is removed as the link it is; what it
// points to is never entered. Entries that cannot be deleted stay and the rest goes. True when
// nothing is left at path (a missing path is true).
bool removeTree(const QString &path);

// A folder held open as itself, never as what a link at its name leads to, and so that nobody can
// rename or delete it or put a link under its name while it is held: what is done below it by its
// path stays below it. Held only when the path is a real folder.
class HeldFolder
{
public:
    explicit HeldFolder(const QString &path);
    ~HeldFolder();
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    // True when the path is a real folder, not a link, and is held.
    bool isHeld() const;
    // Deletes everything in the folder as removeTree does, but the entry named kept (compared
    // without regard to case), calling afterEach (when set) after each entry it tried. False when
    // the folder is not held or something stays behind.
    bool removeEntriesExcept(const QString &kept, const std::function<void()> &afterEach = {});
    // Deletes everything in the folder and then the folder itself. False when the folder is not
    // held or something stays behind.
    bool removeAll();

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

#ifdef ZINDLE_FAULT_STEPS
// Test builds only: the folder walks (removeTree, the removal of a version folder) call the hook
// with the path ("/" separators) of each entry they have read from a folder, right before they
// use it: the moment at which another local user could swap a folder for a link. A test swaps it
// there. An empty function removes the hook.
void setEntryListedHook(std::function<void(const QString &path)> hook);
void entryListed(const QString &path);
#else
inline void entryListed(const QString &) {}
#endif

} // namespace Zindle
