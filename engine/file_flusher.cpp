// The flushing thread of file_flusher.h: one worker, a bounded queue of paths, and a wait for an
// empty queue before the files are relied on.
#include "engine/file_flusher.h"

#include "engine/file_replace.h"

#include <system_error>

FileFlusher::FileFlusher()
{
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        // No thread: add() flushes on the caller's thread instead.
    }
}

FileFlusher::~FileFlusher()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void FileFlusher::add(const QString &path)
{
    if (!thread_.joinable()) {
        const bool flushed = flushToDisk(path);
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = failed_ || !flushed;
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.size() < MaxWaiting; });
    waiting_.append(path);
    changed_.notify_all();
}

bool FileFlusher::finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.isEmpty() && !busy_; });
    const bool allFlushed = !failed_;
    failed_ = false;
    return allFlushed;
}

void FileFlusher::cancel()
{
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.clear();
    changed_.notify_all();
    changed_.wait(lock, [this] { return !busy_; });
    failed_ = false;
}

void FileFlusher::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !waiting_.isEmpty(); });
        if (stopping_)
            return;
        const QString path = waiting_.takeFirst();
        busy_ = true;
        changed_.notify_all(); // room in the queue
        lock.unlock();
        const bool flushed = flushToDisk(path);
        lock.lock();
        busy_ = false;
        failed_ = failed_ || !flushed;
        changed_.notify_all();
    }
}
