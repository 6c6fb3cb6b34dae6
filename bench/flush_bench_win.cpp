// Benchmark program: the ways of getting an extraction's files onto the disk, side by side, on the
// same files. One thread writes COUNT new files of SIZE bytes into FOLDERS folders below ROOT, as the
// extraction does, and the files are flushed in one of these forms:
//   none       no flush at all (what the file system does on its own: the reference)
//   reopen     each closed file opened again by name and flushed on one thread beside the writer
//   handle:K   each file flushed through its own still open handle on K threads beside the writer,
//              then closed (the writer waits while 64 files wait)
//   end:K      every handle kept open and all files flushed at the end, on K threads
//   batch:B:K  handles kept open until B files are written, then those B flushed on K threads
//              while the writer waits, and so on (the writer never holds more than B files)
//   pipe:B:K   the same, but the writer goes on with the next B files while a batch is flushed
//              and waits only when that next batch is full too (at most 2B files open)
//   through    each file created with FILE_FLAG_WRITE_THROUGH and not flushed
//   volume     no flush per file; one FlushFileBuffers on a handle of the whole volume at the end
// It prints the time of writing, of the wait for the flushes and in all, and, for "volume", the
// error of opening or flushing the volume. bench/flush_benchmark.py runs it and asks the host which
// pages are still unwritten afterwards.
// usage: flush_bench FORM ROOT COUNT SIZE FOLDERS
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A queue of open handles (or closed names) with a bound, and K threads that flush them.
class Flushers
{
public:
    Flushers(int threads, bool reopen, size_t bound) : reopen_(reopen), bound_(bound)
    {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { run(); });
    }
    ~Flushers()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread &thread : threads_)
            thread.join();
    }
    void add(HANDLE file, const std::wstring &path)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return waiting_.size() < bound_; });
        waiting_.push_back({file, path});
        changed_.notify_all();
    }
    // Waits for every flush; the number of failed ones since the last finish().
    int finish()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return waiting_.empty() && busy_ == 0; });
        return std::exchange(failed_, 0);
    }

private:
    struct Item
    {
        HANDLE file;
        std::wstring path;
    };
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty())
                return;
            Item item = waiting_.front();
            waiting_.pop_front();
            ++busy_;
            changed_.notify_all();
            lock.unlock();
            bool ok;
            if (reopen_) {
                HANDLE file = ::CreateFileW(item.path.c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                ok = file != INVALID_HANDLE_VALUE && ::FlushFileBuffers(file);
                if (file != INVALID_HANDLE_VALUE)
                    ::CloseHandle(file);
            } else {
                ok = ::FlushFileBuffers(item.file) != 0;
                ::CloseHandle(item.file);
            }
            lock.lock();
            failed_ += ok ? 0 : 1;
            --busy_;
            changed_.notify_all();
        }
    }

    bool reopen_;
    size_t bound_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> waiting_;
    std::vector<std::thread> threads_;
    int busy_ = 0;
    int failed_ = 0;
    bool stopping_ = false;
};

double seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: flush_bench none|reopen|handle:K|end:K|batch:B:K|pipe:B:K|through|volume ROOT "
                     "COUNT SIZE FOLDERS\n");
        return 2;
    }
    const std::wstring form = argv[1];
    const std::wstring root = argv[2];
    const int count = _wtoi(argv[3]);
    const int size = _wtoi(argv[4]);
    const int folders = _wtoi(argv[5]);
    const size_t colon = form.find(L':');
    const std::wstring kind = form.substr(0, colon);
    int threads = colon == std::wstring::npos ? 1 : _wtoi(form.c_str() + colon + 1);
    size_t batch = 0;
    if (kind == L"batch" || kind == L"pipe") {
        const size_t second = form.find(L':', colon + 1);
        batch = size_t(_wtoi(form.c_str() + colon + 1));
        threads = second == std::wstring::npos ? 1 : _wtoi(form.c_str() + second + 1);
    }

    std::vector<char> data(size_t(size) + 64);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char('a' + (i * 7 + i / 13) % 26);

    ::CreateDirectoryW(root.c_str(), nullptr);
    for (int f = 0; f < folders; ++f)
        ::CreateDirectoryW((root + L"\\d" + std::to_wstring(f)).c_str(), nullptr);

    const auto start = std::chrono::steady_clock::now();
    int failed = 0;
    double written = 0;
    {
        const bool batched = kind == L"batch" || kind == L"pipe";
        Flushers flushers(kind == L"reopen" || kind == L"handle" || batched ? threads : 0, kind == L"reopen",
                          batched ? 2 * batch + 1 : 64);
        std::vector<std::pair<HANDLE, std::wstring>> kept;
        for (int i = 0; i < count; ++i) {
            const std::wstring path =
                root + L"\\d" + std::to_wstring(i % folders) + L"\\file" + std::to_wstring(i) + L".txt";
            HANDLE file =
                ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              kind == L"through" ? FILE_FLAG_WRITE_THROUGH : FILE_ATTRIBUTE_NORMAL, nullptr);
            DWORD done = 0;
            if (file == INVALID_HANDLE_VALUE ||
                !::WriteFile(file, data.data() + i % 64, DWORD(size), &done, nullptr) ||
                done != DWORD(size)) {
                std::fprintf(stderr, "cannot write %ls: %lu\n", path.c_str(), ::GetLastError());
                return 1;
            }
            if (kind == L"handle") {
                flushers.add(file, path);
            } else if (batched) {
                kept.emplace_back(file, path);
                if (kept.size() == batch) {
                    if (kind == L"pipe")
                        failed += flushers.finish(); // the batch before
                    for (const auto &held : kept)
                        flushers.add(held.first, held.second);
                    if (kind == L"batch")
                        failed += flushers.finish();
                    kept.clear();
                }
            } else if (kind == L"end") {
                kept.emplace_back(file, path);
            } else {
                ::CloseHandle(file);
                if (kind == L"reopen")
                    flushers.add(INVALID_HANDLE_VALUE, path);
            }
        }
        written = seconds(start);
        failed += flushers.finish();
        for (const auto &held : kept) {
            if (batched)
                flushers.add(held.first, held.second);
        }
        failed += flushers.finish();
        if (kind == L"end") {
            Flushers atEnd(threads, false, kept.size() + 1);
            for (const auto &file : kept)
                atEnd.add(file.first, file.second);
            failed += atEnd.finish();
        }
    }
    if (kind == L"volume") {
        // The volume of ROOT as a device: "\\.\C:".
        wchar_t volume[MAX_PATH] = {};
        ::GetVolumePathNameW(root.c_str(), volume, MAX_PATH);
        std::wstring device = L"\\\\.\\" + std::wstring(volume).substr(0, 2);
        HANDLE handle = ::CreateFileW(device.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            std::printf("volume=%ls open_error=%lu\n", device.c_str(), ::GetLastError());
            failed = count;
        } else {
            const BOOL ok = ::FlushFileBuffers(handle);
            std::printf("volume=%ls flush=%d flush_error=%lu\n", device.c_str(), ok ? 1 : 0,
                        ok ? 0ul : ::GetLastError());
            failed = ok ? 0 : count;
            ::CloseHandle(handle);
        }
    }
    const double total = seconds(start);
    std::printf("form=%ls files=%d size=%d write_s=%.3f flush_wait_s=%.3f total_s=%.3f failed=%d\n",
                form.c_str(), count, size, written, total - written, total, failed);
    return failed == 0 ? 0 : 1;
}
