// Finished files written to the disk on a thread of their own while the caller goes on: a file
// that a later step makes authoritative (an extracted module before the manifest that vouches for
// it) must be on the disk by then, but waiting for each flush in turn would cost the extraction a
// disk round trip per file. The caller hands over each file once it is closed and waits once, at
// the end, for all of them.
#pragma once

#ifndef ZINDLE_PRIVATE_ENGINE
#error "engine/file_flusher_p.h is private to engine/ (see engine/layer.rules)"
#endif

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace Zindle {

class FileFlusher
{
public:
    // At most this many files wait for their flush; add() blocks while the queue is full, so the
    // memory stays the same for any number of files.
    static constexpr int MaxWaiting = 64;
    // How many files are flushed at the same time, each on a thread of its own. One: four flushing
    // threads made a 200 MiB install 1.11 times slower than one (the file system's journal commits
    // held up the decoder's own file creations), although they flush a batch of files faster.
    static constexpr int FlushThreads = 1;

    FileFlusher();
    // Waits for the files being flushed (the others are dropped) and ends the threads.
    ~FileFlusher();
    FileFlusher(const FileFlusher &) = delete;
    FileFlusher &operator=(const FileFlusher &) = delete;

    // Queues a closed file for its flush (flushToDisk). When no thread could be started, the file
    // is flushed at once on the caller's thread. Never fails; a failed flush shows in finish().
    void add(const QString &path);

    // Waits until every file added so far is flushed. False when any flush since the last
    // finish() failed (the file could not be opened or written out).
    bool finish();

    // Drops the files still waiting and waits for those being flushed: for a caller that is about
    // to remove the files again.
    void cancel();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    QStringList waiting_;
    int flushing_ = 0;
    bool stopping_ = false;
    bool failed_ = false;
    std::thread threads_[FlushThreads];
    int started_ = 0;
};

} // namespace Zindle
