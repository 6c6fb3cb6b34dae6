// BackgroundDigest: the first bytes are hashed in the caller (small bodies never start a thread),
// later ones go through a ring buffer, allocated once, to one helper thread that owns the hash
// while it runs.
#include "net/background_digest_p.h"

#include <QCryptographicHash>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Zindle {

namespace {

const qint64 InlineBytes = 1 << 20;
const size_t RingBytes = 8 << 20;

} // namespace

struct BackgroundDigest::Shared
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<char> ring;
    size_t head = 0;   // first byte waiting to be hashed
    size_t filled = 0; // bytes waiting, including those being hashed
    bool quit = false;
    QCryptographicHash hash{QCryptographicHash::Md5};
    qint64 added = 0;
    std::thread worker;
    bool workerFailed = false;

    void work()
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            changed.wait(guard, [this] { return quit || filled > 0; });
            if (filled == 0)
                return;
            // Only this thread moves head or shrinks filled, so the region stays put unlocked.
            const size_t piece = std::min(filled, ring.size() - head);
            const char *start = ring.data() + head;
            guard.unlock();
            hash.addData(start, int(piece));
            guard.lock();
            head = (head + piece) % ring.size();
            filled -= piece;
            changed.notify_all();
        }
    }

    bool startWorker()
    {
        try {
            ring.resize(RingBytes);
            worker = std::thread([this] { work(); });
            return true;
        } catch (const std::exception &) { // no memory for the ring, or no thread
            workerFailed = true;
            return false;
        }
    }
};

BackgroundDigest::BackgroundDigest() : shared_(new Shared) {}

BackgroundDigest::~BackgroundDigest()
{
    Shared &s = *shared_;
    if (!s.worker.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.quit = true;
    }
    s.changed.notify_all();
    s.worker.join();
}

void BackgroundDigest::addData(const char *data, int length)
{
    Shared &s = *shared_;
    if (length <= 0)
        return;
    s.added += length;
    if (!s.worker.joinable() && (s.workerFailed || s.added <= InlineBytes || !s.startWorker())) {
        s.hash.addData(data, length);
        return;
    }
    std::unique_lock<std::mutex> guard(s.lock);
    size_t left = size_t(length);
    while (left > 0) {
        s.changed.wait(guard, [&s] { return s.filled < s.ring.size(); });
        const size_t tail = (s.head + s.filled) % s.ring.size();
        const size_t room = std::min(s.ring.size() - s.filled, s.ring.size() - tail);
        const size_t piece = std::min(room, left);
        // The region after the waiting bytes belongs to this thread until filled grows.
        guard.unlock();
        std::memcpy(s.ring.data() + tail, data, piece);
        guard.lock();
        s.filled += piece;
        data += piece;
        left -= piece;
        s.changed.notify_all();
    }
}

QByteArray BackgroundDigest::result()
{
    Shared &s = *shared_;
    if (!s.worker.joinable())
        return s.hash.result();
    std::unique_lock<std::mutex> guard(s.lock);
    s.changed.wait(guard, [&s] { return s.filled == 0; });
    return s.hash.result();
}

} // namespace Zindle
