// The extraction's files on the disk: each file is created new (a file or link already at the
// name is never opened), written through its own handle and flushed through that same handle on a
// thread of its own while the caller goes on, and only then closed. A file that a later step makes
// authoritative (an extracted module before the manifest that vouches for it) must be on the disk
// by then; waiting for each flush in turn would cost the extraction a disk round trip per file, and
// opening the file a second time for its flush would fail whenever another program (a scanner, an
// indexer) holds it without write sharing or has marked it read-only. The caller hands over each
// finished file and waits once, at the end, for all of them.
#pragma once

#ifndef ZINDLE_PRIVATE_ENGINE
#error "engine/file_flusher_p.h is private to engine/ (see engine/layer.rules)"
#endif

#include <QIODevice>
#include <QString>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Zindle {

// A file this process created and still holds open for writing (a Windows file handle; a
// descriptor in the native build), closed when the object goes.
class NewFile
{
public:
    ~NewFile();
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    // Creates path as a new file open for writing, sharing reading only. Null when anything
    // already exists at path (a file, a folder, a link) or the file cannot be created; *error then
    // holds the system's error and *nameTaken whether something was at path.
    static std::unique_ptr<NewFile> create(const QString &path, uint32_t *error, bool *nameTaken);

    // Writes all of the bytes at the end of what was written. False, with error(), when the
    // system takes less (a full disk).
    bool write(const char *data, qint64 size);
    // Writes what the system still caches of the file to the disk, through this handle. False,
    // with error(), when the flush fails.
    bool flushToDisk();

    const QString &path() const { return path_; }
    // The system's error of the last call that failed (a Windows error; errno natively); 0 when
    // none failed.
    uint32_t error() const { return error_; }

private:
    struct Native;
    NewFile(const QString &path, std::unique_ptr<Native> native);

    QString path_;
    std::unique_ptr<Native> native_;
    uint32_t error_ = 0;
};

// The device that ArchiveReader::readEntry writes an entry into: a NewFile seen as a write-only,
// sequential QIODevice.
class NewFileDevice : public QIODevice
{
public:
    NewFileDevice() = default;
    ~NewFileDevice() override;

    // Creates path as a new file (NewFile::create) and opens the device on it. False, with
    // systemError() and nameTaken(), when it cannot be created.
    bool create(const QString &path);
    // Whether the last create() found something at its path.
    bool nameTaken() const { return nameTaken_; }
    // The system's error of the create or write that failed; 0 when none failed.
    uint32_t systemError() const;
    // Gives the open file up (for its flush); the device is closed then. Null when not open.
    std::unique_ptr<NewFile> takeFile();

    bool isSequential() const override { return true; }
    void close() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    std::unique_ptr<NewFile> file_;
    uint32_t createError_ = 0;
    bool nameTaken_ = false;
};

class FileFlusher
{
public:
    // Files are flushed in batches of this many: the caller gathers a batch (its files still
    // open) and hands it over whole, then gathers the next one while the threads flush the first;
    // it waits only when the next batch is full before the one before it is done. So at most
    // twice this many files are open at once, for any number of files.
    static constexpr int BatchSize = 64;
    // How many files of a batch are flushed at the same time, each on a thread of its own: flushes
    // that come at once share the file system's journal commits, while flushes that come one at a
    // time beside the file creations each cost a commit and hold the creations up.
    static constexpr int FlushThreads = 16;

    FileFlusher();
    // Closes the files still waiting without their flush, waits for those being flushed and ends
    // the threads.
    ~FileFlusher();
    FileFlusher(const FileFlusher &) = delete;
    FileFlusher &operator=(const FileFlusher &) = delete;

    // Takes a finished file, still open, for its flush; it is closed after the flush. When no
    // thread could be started, the file is flushed at once on the caller's thread. Never fails; a
    // failed flush shows in finish(). One caller thread only.
    void add(std::unique_ptr<NewFile> file);

    // Waits until every file added so far is flushed and closed. False when any flush since the
    // last finish() failed; failedError() and failedPath() then tell the first such failure.
    bool finish();
    uint32_t failedError() const { return failedError_; }
    QString failedPath() const { return failedPath_; }

    // Closes the files still waiting without their flush and waits for those being flushed: for a
    // caller that is about to remove the files again.
    void cancel();

private:
    void handOver(std::unique_lock<std::mutex> &lock);
    void run();
    void flushed(const NewFile &file, bool ok);

    std::vector<std::unique_ptr<NewFile>> gathering_; // the caller's own
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<NewFile>> batch_; // being flushed
    size_t next_ = 0;                             // the first file of batch_ that no thread has taken yet
    size_t unfinished_ = 0;                       // files of batch_ not flushed and closed yet
    bool stopping_ = false;
    bool failed_ = false;
    uint32_t failedError_ = 0;
    QString failedPath_;
    std::thread threads_[FlushThreads];
    int started_ = 0;
};

} // namespace Zindle
