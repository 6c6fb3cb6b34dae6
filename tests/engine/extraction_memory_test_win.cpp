// The memory of extraction does not grow with the size of a package: a package of 1.5 GiB in one
// solid folder (made by make_large_package.py before the test runs) extracts with a peak working
// set below its declared dictionary plus 48 MiB, measured from inside the process. Before it, in
// the same fresh process, an archive whose encoded header claims 700 MiB opens (and fails) within
// a limit on the process's peak memory.
#include "engine/archive_reader.h"
#include "engine/extraction.h"

#include "seven_zip_writer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <windows.h>

#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>

namespace {

const qint64 MiB = qint64(1) << 20;
// What make_large_package.py declares and writes.
const qint64 Dictionary = 64 * MiB;
const qint64 Unit = 4 * MiB;

qint64 peakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return qint64(counters.PeakWorkingSetSize);
}

// The process's address space in use now and at its peak: what it reserved, touched or not (Wine
// reports the system's own figures of the process's mappings).
bool virtualSizes(qint64 *now, qint64 *peak)
{
    VM_COUNTERS counters = {};
    if (::NtQueryInformationProcess(::GetCurrentProcess(), ProcessVmCounters, &counters, sizeof counters,
                                    nullptr) != 0)
        return false;
    *now = qint64(counters.VirtualSize);
    *peak = qint64(counters.PeakVirtualSize);
    return true;
}

// Defined first: GoogleTest runs this file's tests in order, and the peak must be this test's.
TEST(ArchiveOpenMemory, AHeaderClaimingHundredsOfMiBIsRefusedWithinTheLimit)
{
    HandMadeOptions options;
    options.encodeHeader = true;
    options.encodedHeaderSize = quint64(700) * MiB;
    QByteArray bomb = makeHandMadeArchive({{"a.txt", "payload"}}, options);
    qint64 before = 0, peakBefore = 0, after = 0, peak = 0;
    ASSERT_TRUE(virtualSizes(&before, &peakBefore));
    QBuffer device(&bomb);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    EXPECT_FALSE(ArchiveReader(&device).isOpen());
    ASSERT_TRUE(virtualSizes(&after, &peak));
    std::printf(
        "virtual size before the open: %lld MiB (peak %lld MiB), after it: %lld MiB (peak %lld MiB)\n",
        static_cast<long long>(before / MiB), static_cast<long long>(peakBefore / MiB),
        static_cast<long long>(after / MiB), static_cast<long long>(peak / MiB));
    // The limit: what the open may take at most, and some room for the heap's own growth.
    EXPECT_LT(peak, std::max(peakBefore, before + qint64(ArchiveHeaderMemoryLimit) + 32 * MiB));
}

TEST(ExtractionMemory, APackageOfOneAndAHalfGiBNeedsItsDictionaryPlusAConstant)
{
    QFile archive(QStringLiteral(LARGE_PACKAGE));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly)) << LARGE_PACKAGE;
    QTemporaryDir target;
    ASSERT_TRUE(target.isValid());
    const qint64 before = peakWorkingSet();
    ASSERT_GT(before, 0);

    // The files' checksums are tested while they are written.
    ASSERT_TRUE(extractArchive(&archive, target.filePath("version")));
    const qint64 peak = peakWorkingSet();
    EXPECT_EQ(QFileInfo(target.filePath("version/client/data/archive.pak")).size(), 256 * Unit);
    EXPECT_EQ(QFileInfo(target.filePath("version/client/data/media.pak")).size(), 127 * Unit);
    EXPECT_EQ(QFileInfo(target.filePath("version/client/readme.txt")).size(), Unit);
    EXPECT_LT(peak, Dictionary + 48 * MiB) << "peak working set before the extraction: " << before / MiB
                                           << " MiB, after: " << peak / MiB << " MiB";
    std::printf("peak working set: %lld MiB before the extraction, %lld MiB after it\n",
                static_cast<long long>(before / MiB), static_cast<long long>(peak / MiB));
    EXPECT_TRUE(QDir(target.filePath("version")).removeRecursively());
}

} // namespace
