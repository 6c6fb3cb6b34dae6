// The memory of extraction does not grow with the size of a package: a package of 1.5 GiB in one
// solid folder (made by make_large_package.py before the test runs) extracts with a peak working
// set below its declared dictionary plus 48 MiB, measured from inside the process. The opening of
// an archive whose encoded header is hundreds of MiB stays under a limit on the process's peak
// working set, and a small package that lists millions of entries is refused within a second, the
// process staying under 100 MiB (this test comes first, and the "product" entry of the 32-bit
// build runs it alone).
#include "engine/archive_reader.h"
#include "engine/extraction.h"

#include "engine_fixtures.h"
#include "seven_zip_writer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>

using namespace Zindle;

namespace {

const qint64 MiB = qint64(1) << 20;
// What make_large_package.py declares and writes.
const qint64 Dictionary = 64 * MiB;
const qint64 Unit = 4 * MiB;

// The process's working set now (peak false) or at its peak so far; -1 when it cannot be had.
qint64 workingSet(bool peak = false)
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return qint64(peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize);
}

qint64 peakWorkingSet()
{
    return workingSet(true);
}

TEST(ArchiveOpenMemory, APackageOfMillionsOfEntriesIsRefusedFastUnderTheLimit)
{
    // many-entries.7z (make_fixtures.py): 450 KB whose LZMA-coded header lists 1.8 million empty
    // files. It opens within the header's memory cap; the extraction then planned every entry's
    // path and checked it for links (667 MB natively) and went on to create the files, about 2 ms
    // each. Now the open refuses it once it has counted the entries, holding at most its cap.
    QFile archive(fixture("archives/many-entries.7z"));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly)) << qPrintable(archive.fileName());
    QTemporaryDir folder;
    const QString target = folder.filePath("version");
    const qint64 before = workingSet();
    const qint64 peakBefore = peakWorkingSet();
    ASSERT_GT(before, 0);
    QElapsedTimer clock;
    clock.start();
    {
        ArchiveReader reader(&archive);
        // Asserted: an extraction of the open archive would run for hours.
        ASSERT_FALSE(reader.isOpen()) << reader.entryCount() << " entries";
    }
    const qint64 opened = clock.elapsed();
    ASSERT_TRUE(archive.seek(0));
    EXPECT_FALSE(extractArchive(&archive, target));
    const qint64 elapsed = clock.elapsed();
    const qint64 peak = peakWorkingSet();
    EXPECT_FALSE(QFileInfo::exists(target));
    std::printf("refused in %lld ms (the open alone %lld ms); working set before: %lld MiB "
                "(peak %lld MiB), peak after: %lld MiB\n",
                static_cast<long long>(elapsed), static_cast<long long>(opened),
                static_cast<long long>(before / MiB), static_cast<long long>(peakBefore / MiB),
                static_cast<long long>(peak / MiB));
    EXPECT_LT(elapsed, 1000);
    // Two opens, one after the other: each holds its cap at most while it runs.
    EXPECT_LE(peak, std::max(peakBefore, before + qint64(ArchiveHeaderMemoryLimit) + 16 * MiB));
    EXPECT_LT(peak, 100 * MiB);
}

TEST(ArchiveOpenMemory, AHeaderOfHundredsOfMiBIsRefusedUnderTheLimit)
{
    // An encoded header stored with the copy coder behind 320 MiB of padding: an open that takes
    // it reads it whole into memory; the open refuses it at its cap, reading nothing of it. The
    // peak after the open rises above the peak before only by what the open held beyond the
    // working set it started with, so this holds wherever the test runs in its process.
    QTemporaryDir folder;
    QFile file(folder.filePath("header.7z"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    HandMadeOptions options;
    options.encodeHeader = true;
    options.encodedHeaderPadding = quint64(320) * MiB;
    ASSERT_TRUE(writeHandMadeArchive(&file, {{"a.txt", "payload"}}, options));
    ASSERT_TRUE(file.seek(0));
    const qint64 before = workingSet();
    const qint64 peakBefore = peakWorkingSet();
    ASSERT_GT(before, 0);
    EXPECT_FALSE(ArchiveReader(&file).isOpen());
    const qint64 peak = peakWorkingSet();
    std::printf("working set before the open: %lld MiB (peak %lld MiB), peak after it: %lld MiB\n",
                static_cast<long long>(before / MiB), static_cast<long long>(peakBefore / MiB),
                static_cast<long long>(peak / MiB));
    // The limit: what the open may hold at most, and room for the heap's own growth.
    EXPECT_LE(peak, std::max(peakBefore, before + qint64(ArchiveHeaderMemoryLimit) + 32 * MiB));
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
