// Benchmark program: the steps of a silent install (connectivity probe, version list, then the
// chosen version's manifest, package download and extraction, then registration and the desktop
// shortcut) run in this process the way the install flow runs them, against the servers named in
// the environment, with an observer that stamps the time of the engine's own reports. It prints
// the time of each stage, for bench/install_benchmark.py.
// usage: install_bench ROOT      installs into ROOT (which must not hold an installation)
//        install_bench clean     removes the package cache, the Uninstall entry and the URL protocol
#include "engine/install_engine.h"
#include "net/connectivity.h"
#include "net/progress_observer.h"
#include "platform/handles.h"
#include "platform/locations.h"

#include <QDir>
#include <QElapsedTimer>
#include <QString>

#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <mutex>

using namespace Zindle;

namespace {

// The first time (ms since start) at which each of the engine's stage-opening reports came.
class StampingObserver : public ProgressObserver
{
public:
    explicit StampingObserver(const QElapsedTimer &clock) : clock_(clock) {}
    void notify(const Report &report) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const qint64 now = clock_.elapsed();
        if (report.isFailure())
            failure = QString::fromLatin1(failureName(report.failure.code)) + QLatin1Char(' ') +
                      report.failure.path;
        if (manifestStart < 0 && report.message == ReportMessage::FetchingManifest)
            manifestStart = now;
        if (downloadStart < 0 && report.stage == ReportStage::Download)
            downloadStart = now;
        if (extractionStart < 0 && report.message == ReportMessage::InstallingPackage)
            extractionStart = now;
        if (extractionEnd < 0 && report.message == ReportMessage::FinishingInstall)
            extractionEnd = now;
    }

    qint64 manifestStart = -1;
    qint64 downloadStart = -1;
    qint64 extractionStart = -1;
    qint64 extractionEnd = -1;
    QString failure;

private:
    const QElapsedTimer &clock_;
    std::mutex mutex_;
};

void deleteKey(const wchar_t *subkey)
{
    ::RegDeleteTreeW(HKEY_CURRENT_USER, subkey);
    ::RegDeleteKeyW(HKEY_CURRENT_USER, subkey);
}

void printStage(const char *name, qint64 from, qint64 to)
{
    std::printf("stage=%s ms=%lld\n", name,
                (from >= 0 && to >= from) ? static_cast<long long>(to - from) : -1LL);
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: install_bench ROOT | clean\n");
        return 2;
    }
    const QString argument = QString::fromWCharArray(argv[1]);
    if (argument == QLatin1String("clean")) {
        QDir(dataDirectory() + QStringLiteral("/packages")).removeRecursively();
        deleteKey(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\qe");
        deleteKey(L"Software\\Classes\\qe");
        return 0;
    }
    const ComApartment apartment;
    QElapsedTimer clock;
    clock.start();
    StampingObserver observer(clock);
    InstallEngine engine(argument, &observer);
    bool ok = checkConnective() != -1;
    const qint64 probed = clock.elapsed();
    ok = ok && engine.checkForUpdates(true);
    const qint64 listed = clock.elapsed();
    ok = ok && engine.installBest(false);
    const qint64 installed = clock.elapsed();
    ok = ok && engine.registerWithSystem(RegisterEverything) && engine.createDesktopShortcut();
    const qint64 registered = clock.elapsed();

    printStage("probe", 0, probed);
    printStage("version_list", probed, listed);
    // From the end of the version list: choosing the version belongs to fetching its manifest.
    printStage("manifest", listed, observer.downloadStart);
    printStage("download", observer.downloadStart, observer.extractionStart);
    printStage("extraction", observer.extractionStart, observer.extractionEnd);
    // The launcher put into the root and the manifest moved into place.
    printStage("finishing", observer.extractionEnd, installed);
    printStage("registration", installed, registered);
    std::printf("ok=%d total_ms=%lld\n", ok ? 1 : 0, static_cast<long long>(registered));
    if (!ok)
        std::fprintf(stderr, "the install failed: %s\n", observer.failure.toLocal8Bit().constData());
    return ok ? 0 : 1;
}
