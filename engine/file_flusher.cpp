// The flushing threads of file_flusher_p.h: a few workers, a bounded queue of open files, and a
// wait for an empty queue before the files are relied on; and the device that the decoder writes
// a new file through.
#include "engine/file_flusher_p.h"

#include <system_error>
#include <utility>

namespace Zindle {

NewFileDevice::~NewFileDevice()
{
    close();
}

bool NewFileDevice::create(const QString &path)
{
    close();
    createError_ = 0;
    nameTaken_ = false;
    file_ = NewFile::create(path, &createError_, &nameTaken_);
    return file_ && open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

uint32_t NewFileDevice::systemError() const
{
    return file_ && file_->error() != 0 ? file_->error() : createError_;
}

std::unique_ptr<NewFile> NewFileDevice::takeFile()
{
    std::unique_ptr<NewFile> file = std::move(file_);
    QIODevice::close();
    return file;
}

void NewFileDevice::close()
{
    file_.reset();
    QIODevice::close();
}

qint64 NewFileDevice::readData(char *, qint64)
{
    return -1;
}

qint64 NewFileDevice::writeData(const char *data, qint64 size)
{
    return file_ && file_->write(data, size) ? size : -1;
}

FileFlusher::FileFlusher()
{
    // Fewer threads only flush more slowly; with none, add() flushes on the caller's thread.
    gathering_.reserve(BatchSize);
    batch_.reserve(BatchSize);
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
    cancel();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread &thread : threads_) {
        if (thread.joinable())
            thread.join();
    }
}

void FileFlusher::add(std::unique_ptr<NewFile> file)
{
    if (!file)
        return;
    if (started_ == 0) {
        const bool ok = file->flushToDisk();
        std::lock_guard<std::mutex> lock(mutex_);
        flushed(*file, ok);
        return;
    }
    gathering_.push_back(std::move(file));
    if (gathering_.size() >= size_t(BatchSize)) {
        std::unique_lock<std::mutex> lock(mutex_);
        handOver(lock);
    }
}

void FileFlusher::handOver(std::unique_lock<std::mutex> &lock)
{
    changed_.wait(lock, [this] { return unfinished_ == 0; });
    batch_.clear(); // every file of it closed already
    batch_.swap(gathering_);
    next_ = 0;
    unfinished_ = batch_.size();
    changed_.notify_all();
}

bool FileFlusher::finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!gathering_.empty())
        handOver(lock);
    changed_.wait(lock, [this] { return unfinished_ == 0; });
    batch_.clear();
    next_ = 0;
    const bool allFlushed = !failed_;
    failed_ = false;
    return allFlushed;
}

void FileFlusher::cancel()
{
    gathering_.clear(); // closed before the caller removes them
    std::unique_lock<std::mutex> lock(mutex_);
    // The files no thread has taken are given up; those being flushed are waited for.
    unfinished_ -= batch_.size() - next_;
    next_ = batch_.size();
    changed_.wait(lock, [this] { return unfinished_ == 0; });
    std::vector<std::unique_ptr<NewFile>> dropped;
    dropped.swap(batch_);
    next_ = 0;
    failed_ = false;
    lock.unlock();
    dropped.clear();
}

void FileFlusher::flushed(const NewFile &file, bool ok)
{
    if (!ok && !failed_) {
        failedError_ = file.error();
        failedPath_ = file.path();
    }
    failed_ = failed_ || !ok;
}

void FileFlusher::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || next_ < batch_.size(); });
        if (stopping_)
            return;
        // The slot stays this thread's until unfinished_ counts it done: batch_ is neither
        // resized nor cleared before then.
        std::unique_ptr<NewFile> &slot = batch_[next_++];
        lock.unlock();
        const bool ok = slot->flushToDisk();
        lock.lock();
        flushed(*slot, ok);
        lock.unlock();
        slot.reset(); // closed outside the lock
        lock.lock();
        --unfinished_;
        changed_.notify_all();
    }
}

} // namespace Zindle
