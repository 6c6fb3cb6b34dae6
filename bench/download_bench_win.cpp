// Benchmark program: runs the download stage for one package from the package sources named in
// the environment and prints the time the stage took and the process's peak memory, for
// bench/download_benchmark.py to compare with curl followed by md5sum.
#include "net/package_downloader.h"
#include "net/progress_observer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <windows.h>

#include <psapi.h>

#include <cstdio>

using namespace Zindle;

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: net_download_bench NAME NO HEX_MD5\n");
        return 2;
    }
    const QString name = QString::fromLocal8Bit(argv[1]);
    const QString no = QString::fromLocal8Bit(argv[2]);
    const PackageInfo package(name, no, no, QString::fromLatin1(argv[3]));
    QFile::remove(package.finalFilePath());
    QFile::remove(package.partialFilePath());

    NullObserver observer;
    QElapsedTimer timer;
    timer.start();
    const bool ok = runDownloadStage({package}, &observer);
    const qint64 ms = timer.elapsed();
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
    QFile::remove(package.finalFilePath());
    std::printf("ok=%d ms=%lld peak_kib=%lu\n", ok ? 1 : 0, static_cast<long long>(ms),
                static_cast<unsigned long>(counters.PeakWorkingSetSize / 1024));
    return ok ? 0 : 1;
}
