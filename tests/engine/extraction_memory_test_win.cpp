// The memory of extraction does not grow with the size of a package: a package of 1.5 GiB in one
// solid folder (made by make_large_package.py before the test runs) extracts with a peak working
// set below its declared dictionary plus 48 MiB, measured from inside the process.
#include "engine/extraction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <windows.h>

#include <psapi.h>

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
