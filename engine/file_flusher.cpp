// The flushing threads of file_flusher.h: a few workers, a bounded queue of paths, and a wait for
// an empty queue before the files are relied on.
#include "engine/file_flusher_p.h"

#include "engine/file_replace.h"

#include <system_error>

namespace Zindle {

FileFlusher::FileFlusher()
{
    // Fewer threads only flush more slowly; with none, add() flushes on the caller's thread.
    for (std::thread &thread : threads_) {
        try {
            thread = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            break;
        }
        ++started_;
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
    for (std::thread &thread : threads_) {
        if (thread.joinable())
            thread.join();
    }
}

void FileFlusher::add(const QString &path)
{
    if (started_ == 0) {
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
    changed_.wait(lock, [this] { return waiting_.isEmpty() && flushing_ == 0; });
    const bool allFlushed = !failed_;
    failed_ = false;
    return allFlushed;
}

void FileFlusher::cancel()
{
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.clear();
    changed_.notify_all();
    changed_.wait(lock, [this] { return flushing_ == 0; });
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
        ++flushing_;
        changed_.notify_all(); // room in the queue
        lock.unlock();
        const bool flushed = flushToDisk(path);
        lock.lock();
        --flushing_;
        failed_ = failed_ || !flushed;
        changed_.notify_all();
    }
}

} // namespace Zindle
