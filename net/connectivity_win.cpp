// The connectivity probe: two attempt threads (through the system proxy, and direct) race to
// fetch the probe image; the caller waits on their events and takes the first success. The
// attempt records are shared with the detached threads and freed by whichever owner is last.
#include "net/connectivity.h"

#include "net/http_transfer.h"
#include "platform/endpoints.h"
#include "platform/handles.h"

#include <QBuffer>

#include <windows.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::atomic<int> attemptsAlive{0};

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

void runAttempt(ProbeAttempt *attempt)
{
    bool transfer = true;
    if (attempt->mode == int(ProxyMode::System)) {
        attempt->proxy = discoverSystemProxy(QUrl(attempt->url));
        transfer = !attempt->proxy.isEmpty();
    }
    if (transfer) {
        QBuffer body;
        body.open(QIODevice::WriteOnly);
        HttpTransfer http;
        http.prepare(QUrl(attempt->url), &body, ProxyMode(attempt->mode), attempt->proxy);
        const int status = http.perform();
        attempt->succeeded = status == 200 && (attempt->expectedDigest.isEmpty() ||
                                               http.bodyDigest() == attempt->expectedDigest);
    }
    ::SetEvent(attempt->done.get());
    attempt->release();
}

// Starts the attempt's thread with a reference of its own; false when no thread could start.
bool startAttempt(ProbeAttempt *attempt)
{
    if (!attempt->done)
        return false;
    attempt->addReference();
    try {
        std::thread(runAttempt, attempt).detach();
    } catch (const std::system_error &) {
        attempt->release();
        return false;
    }
    return true;
}

} // namespace

int probeAttemptsAlive()
{
    return attemptsAlive.load();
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

    int result = -1;
    while (!events.empty() && result == -1) {
        const DWORD count = DWORD(events.size());
        const DWORD signalled = ::MsgWaitForMultipleObjects(count, events.data(), FALSE, INFINITE, 0);
        if (signalled >= WAIT_OBJECT_0 + count)
            break; // the wait failed: treated as unreachable
        const size_t index = signalled - WAIT_OBJECT_0;
        ProbeAttempt *attempt = attempts[index];
        attempts.erase(attempts.begin() + index);
        events.erase(events.begin() + index);
        if (attempt->succeeded) {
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
