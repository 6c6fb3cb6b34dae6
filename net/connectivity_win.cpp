// The connectivity probe: two attempt threads (through the system proxy, and direct) race to
// fetch the probe image; the caller waits on their events, for a bounded time, and takes the
// first success. The attempt records are shared with the attempt threads and freed by whichever
// owner is last.
//
// The attempt threads are plain system threads whose handle is closed at once, not std::thread
// objects detached right after the start: the thread library's record of a detached thread that
// ends while detach() runs (the proxy attempt without a proxy ends at once) is put back for reuse
// and can be handed to the next thread while the ending thread still closes or resets handles
// through it, so a handle this probe waits on could be closed or reset by someone else. The wait
// is bounded in any case.
#include "net/connectivity.h"

#include "net/document_transfer.h"
#include "net/http_transfer.h"
#include "platform/endpoints.h"
#include "platform/handles.h"

#include <windows.h>

#include <atomic>
#include <vector>

namespace Zindle {

namespace {

std::atomic<int> attemptsAlive{0};
std::atomic<int> attemptThreadsRunning{0};

struct ProbeAttempt
{
    ProbeAttempt(const QString &url, int mode, const QByteArray &expectedDigest)
        : url(url), mode(mode), expectedDigest(expectedDigest),
          done(::CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
        ++attemptsAlive;
    }
    ~ProbeAttempt() { --attemptsAlive; }
    ProbeAttempt(const ProbeAttempt &) = delete;
    ProbeAttempt &operator=(const ProbeAttempt &) = delete;

    void addReference() { ++referenceCount; }
    void release()
    {
        if (--referenceCount == 0)
            delete this;
    }

    std::atomic<int> referenceCount{1};
    QString url;
    int mode;
    QString proxy;
    QByteArray expectedDigest;
    bool succeeded = false;
    UniqueHandle done;
};

DWORD WINAPI runAttempt(void *parameter)
{
    ProbeAttempt *attempt = static_cast<ProbeAttempt *>(parameter);
    bool transfer = true;
    if (attempt->mode == int(ProxyMode::System)) {
        attempt->proxy = discoverSystemProxy(QUrl(attempt->url));
        transfer = !attempt->proxy.isEmpty();
    }
    if (transfer) {
        DocumentTransfer probe(QUrl(attempt->url), ProxyMode(attempt->mode), attempt->proxy);
        const int status = probe.perform();
        attempt->succeeded = status == 200 && (attempt->expectedDigest.isEmpty() ||
                                               probe.transfer().bodyDigest() == attempt->expectedDigest);
    }
    ::SetEvent(attempt->done.get());
    attempt->release();
    // The thread touches nothing of the program's after this.
    --attemptThreadsRunning;
    return 0;
}

// Starts the attempt's thread with a reference of its own; false when no thread could start.
bool startAttempt(ProbeAttempt *attempt)
{
    if (!attempt->done)
        return false;
    attempt->addReference();
    ++attemptThreadsRunning;
    const UniqueHandle thread(::CreateThread(nullptr, 0, runAttempt, attempt, 0, nullptr));
    if (!thread) {
        --attemptThreadsRunning;
        attempt->release();
        return false;
    }
    return true;
}

} // namespace

int probeWaitLimitSeconds()
{
    // Each attempt ends by itself within its proxy query (at most 30 s of WinHTTP time-outs),
    // the 20 s connect time-out and one stall time-out; the wait is a backstop beyond that.
    return stallTimeoutSeconds() + 60;
}

int probeAttemptsAlive()
{
    return attemptsAlive.load();
}

int probeAttemptThreadsRunning()
{
    return attemptThreadsRunning.load();
}

int probeConnectivity(const QString &probeUrl, const QByteArray &expectedDigest)
{
    std::vector<ProbeAttempt *> attempts;
    std::vector<HANDLE> events;
    for (ProxyMode mode : {ProxyMode::System, ProxyMode::Direct}) {
        ProbeAttempt *attempt = new ProbeAttempt(probeUrl, int(mode), expectedDigest);
        if (!startAttempt(attempt)) {
            attempt->release();
            continue;
        }
        attempts.push_back(attempt);
        events.push_back(attempt->done.get());
    }

    const ULONGLONG deadline = ::GetTickCount64() + ULONGLONG(probeWaitLimitSeconds()) * 1000;
    int result = -1;
    while (!events.empty() && result == -1) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline)
            break;
        const DWORD count = DWORD(events.size());
        const DWORD signalled =
            ::MsgWaitForMultipleObjects(count, events.data(), FALSE, DWORD(deadline - now), 0);
        if (signalled >= WAIT_OBJECT_0 + count)
            break; // time is up, or the wait failed: treated as unreachable
        const size_t index = signalled - WAIT_OBJECT_0;
        ProbeAttempt *attempt = attempts[index];
        attempts.erase(attempts.begin() + index);
        events.erase(events.begin() + index);
        if (attempt->succeeded) {
            // A direct success leaves a proxy an earlier probe found as it is (callers of the
            // export rely on that); in a setup run the probe runs once, before any other transfer.
            if (attempt->mode == int(ProxyMode::System))
                setDiscoveredProxy(attempt->proxy);
            result = attempt->mode;
        }
        attempt->release();
    }
    for (ProbeAttempt *attempt : attempts)
        attempt->release();
    return result;
}

extern "C" int checkConnective()
{
    const Endpoints &e = endpoints();
    return probeConnectivity(e.updateBase + QStringLiteral("/main/test.gif"), e.probeDigest);
}

} // namespace Zindle
