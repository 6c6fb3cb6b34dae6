// Benchmark program: extracts one archive with extractArchive and prints the time the extraction
// took and the process's peak memory, for bench/extract_benchmark.py to compare with 7z.
#include "engine/extraction.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <windows.h>

#include <psapi.h>

#include <cstdio>

using namespace Zindle;

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: engine_extract_bench ARCHIVE TARGET_DIRECTORY\n");
        return 2;
    }
    QFile archive(QString::fromLocal8Bit(argv[1]));
    if (!archive.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    const bool ok = extractArchive(&archive, QString::fromLocal8Bit(argv[2]));
    const qint64 ms = timer.elapsed();
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
    std::printf("ok=%d ms=%lld peak_working_set=%lu peak_private=%lu\n", ok ? 1 : 0,
                static_cast<long long>(ms), static_cast<unsigned long>(counters.PeakWorkingSetSize),
                static_cast<unsigned long>(counters.PeakPagefileUsage));
    return ok ? 0 : 1;
}
