// Archive extraction against archives made by the real 7zz (solid, non-solid, filters, other
// coders, damaged and truncated files), against hand-made archives with hostile names, and the
// LZMA-alone decoder against streams made by Python's lzma module.
#include "engine/archive_reader.h"
#include "engine/extraction.h"
#include "engine/file_replace.h"

#include "engine_fixtures.h"
#include "seven_zip_writer.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZINDLE_HEAP_WATCH 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

using namespace Zindle;

namespace {

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Every file (with its MD5) and every directory below a folder, by relative path.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const QString &root)
{
    Snapshot out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir())
            out[(rel + "/").toStdString()] = "<dir>";
        else
            out[rel.toStdString()] =
                QCryptographicHash::hash(readAll(path), QCryptographicHash::Md5).toHex().toStdString();
    }
    return out;
}

// A device that counts what the reader takes from it.
class CountingFile : public QFile
{
public:
    using QFile::QFile;
    qint64 bytesRead = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = QFile::readData(data, maxSize);
        if (n > 0)
            bytesRead += n;
        return n;
    }
};

// The heap the process holds, watched through the sanitizer's allocation hooks (native build only:
// the Wine build has no hooks, and tests/engine/extraction_memory_test_win.cpp measures there).
#ifdef ZINDLE_HEAP_WATCH
std::atomic<size_t> heapLive{0};
std::atomic<size_t> heapPeak{0};

void heapAllocated(const volatile void *, size_t size)
{
    const size_t live = heapLive.fetch_add(size) + size;
    size_t peak = heapPeak.load();
    while (live > peak && !heapPeak.compare_exchange_weak(peak, live)) {
    }
}

void heapFreed(const volatile void *address)
{
    heapLive.fetch_sub(__sanitizer_get_allocated_size(const_cast<const void *>(address)));
}

const bool heapHooked = __sanitizer_install_malloc_and_free_hooks(heapAllocated, heapFreed) != 0;
#endif

// The most heap held at once while work runs, above what was held before; -1 where nothing
// watches the heap.
qint64 heapGrowthDuring(const std::function<void()> &work)
{
#ifdef ZINDLE_HEAP_WATCH
    if (heapHooked) {
        const size_t before = heapLive.load();
        heapPeak.store(before);
        work();
        return qint64(heapPeak.load() - before);
    }
#endif
    work();
    return -1;
}

const qint64 MiB = qint64(1) << 20;

bool extractFile(const QString &archive, const QString &target)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return extractArchive(&file, target);
}

bool extractBytes(const QByteArray &archive, const QString &target)
{
    QByteArray copy = archive;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return extractArchive(&buffer, target);
}

// ---- archives made by 7zz ----

struct RealArchiveCase
{
    const char *archive;
    const char *tree;
    bool streamed; // decoded as a stream (false: only whole, into memory)
};

class RealArchives : public ::testing::TestWithParam<RealArchiveCase>
{
};

TEST_P(RealArchives, ExtractToIdenticalTrees)
{
    // Folders that stream extract with no memory allowed for whole folders; the others are refused
    // then, leaving the target empty, and extract at the default limit.
    const RealArchiveCase &c = GetParam();
    const QString archive = fixture(QString("archives/") + c.archive);
    QTemporaryDir target;
    if (!c.streamed) {
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(extractArchive(&file, target.path(), 0));
        EXPECT_TRUE(snapshot(target.path()).empty());
    }
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(extractArchive(&file, target.path(), c.streamed ? 0 : DecoderMemoryLimit));
    const Snapshot expected = snapshot(fixture(QString("trees/") + c.tree));
    ASSERT_GT(expected.size(), 5u);
    EXPECT_EQ(snapshot(target.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    SevenZipTool, RealArchives,
    ::testing::Values(RealArchiveCase{"solid.7z", "solid", true},
                      RealArchiveCase{"solid-lzma2.7z", "solid", true},
                      RealArchiveCase{"nonsolid.7z", "solid", true},
                      RealArchiveCase{"copy.7z", "solid", true}, RealArchiveCase{"ppmd.7z", "solid", true},
                      RealArchiveCase{"with-dirs.7z", "solid", true},
                      RealArchiveCase{"small-dictionary.7z", "solid", true},
                      RealArchiveCase{"small-dictionary-lzma2.7z", "solid", true},
                      RealArchiveCase{"delta.7z", "solid", true}, RealArchiveCase{"bcj.7z", "exe", true},
                      RealArchiveCase{"arm64.7z", "exe", true}, RealArchiveCase{"bcj2.7z", "exe", false}));

TEST(ArchiveReader, AWholeFolderBeyondTheLimitIsRefusedWritingNothing)
{
    // bcj2.7z holds one folder of about 12 MB that only decodes whole: refused below that, with
    // the target as it was, and extracted at the default limit.
    const QString archive = fixture("archives/bcj2.7z");
    QTemporaryDir target;
    ASSERT_TRUE(writeFile(target.filePath("Zindle.exe"), "installed before"));
    ASSERT_TRUE(writeFile(target.filePath("user.txt"), "user data"));
    const Snapshot before = snapshot(target.path());
    for (const size_t limit : {size_t(0), size_t(1) << 20, size_t(12) << 20}) {
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(extractArchive(&file, target.path(), limit)) << limit;
        EXPECT_EQ(snapshot(target.path()), before) << limit;
    }
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(extractArchive(&file, target.path()));
    EXPECT_EQ(readAll(target.filePath("Zindle.exe")), readAll(fixture("trees/exe/Zindle.exe")));
    EXPECT_EQ(readAll(target.filePath("user.txt")), "user data");
}

TEST(ArchiveReader, EntriesOutOfOrderDecodeTheirFolderAgain)
{
    QFile file(fixture("archives/solid-lzma2.7z"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ArchiveReader reader(&file);
    std::vector<uint32_t> files;
    for (uint32_t i = 0; i < reader.entryCount(); ++i) {
        if (!reader.isDirectory(i) && !reader.entryData(i).isEmpty())
            files.push_back(i);
    }
    ASSERT_GT(files.size(), 400u);
    for (const uint32_t i : {files.back(), files.front(), files[files.size() / 2], files[files.size() / 2]})
        EXPECT_EQ(reader.entryData(i), readAll(fixture("trees/solid/" + reader.entryName(i))))
            << reader.entryName(i).toStdString();
}

TEST(ArchiveReader, SolidFolderIsDecodedOnce)
{
    CountingFile file(fixture("archives/solid.7z"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ArchiveReader reader(&file);
    ASSERT_GT(reader.entryCount(), 400u);
    int files = 0;
    for (uint32_t i = 0; i < reader.entryCount(); ++i) {
        if (reader.isDirectory(i))
            continue;
        const QByteArray expected = readAll(fixture("trees/solid/" + reader.entryName(i)));
        EXPECT_EQ(reader.entryData(i), expected) << reader.entryName(i).toStdString();
        ++files;
    }
    EXPECT_GT(files, 400);
    // One pass over the packed data (plus the header), not one per entry.
    EXPECT_LT(file.bytesRead, 2 * file.size());
}

TEST(ArchiveReader, EntryNamesDirectoriesAndEmptyFiles)
{
    QFile file(fixture("archives/with-dirs.7z"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ArchiveReader reader(&file);
    QMap<QString, bool> entries;
    for (uint32_t i = 0; i < reader.entryCount(); ++i)
        entries.insert(reader.entryName(i), reader.isDirectory(i));
    EXPECT_TRUE(entries.value(QString::fromUtf8("中文目录")));
    EXPECT_FALSE(entries.value(QString::fromUtf8("中文目录/说明文件.txt"), true));
    EXPECT_TRUE(entries.value("empty-folder/nested-empty"));
    ASSERT_TRUE(entries.contains("empty.bin"));
    for (uint32_t i = 0; i < reader.entryCount(); ++i) {
        if (reader.entryName(i) == "empty.bin" || reader.isDirectory(i)) {
            QByteArray data;
            QBuffer output(&data);
            output.open(QIODevice::WriteOnly);
            EXPECT_TRUE(reader.readEntry(i, &output));
            EXPECT_TRUE(data.isEmpty());
        }
    }
    EXPECT_TRUE(reader.entryName(reader.entryCount()).isEmpty());
    QByteArray none;
    QBuffer output(&none);
    output.open(QIODevice::WriteOnly);
    EXPECT_FALSE(reader.readEntry(reader.entryCount(), &output));
    reader.release();
    EXPECT_EQ(reader.entryCount(), 0u);
}

TEST(ArchiveReader, NotAnArchiveHasNoEntriesAndFailsTheExtraction)
{
    // A text file named .7z, a bare signature header, and archives cut short (the reads come back
    // short and the SDK's own error ends the work): no entries, nothing written, false.
    for (const char *name : {"archives/not-an-archive.7z", "archives/signature-only.7z",
                             "archives/truncated-half.7z", "archives/truncated-tail.7z"}) {
        QFile file(fixture(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ArchiveReader reader(&file);
        EXPECT_FALSE(reader.isOpen()) << name;
        EXPECT_EQ(reader.entryCount(), 0u) << name;
        QTemporaryDir target;
        EXPECT_FALSE(extractFile(fixture(name), target.path())) << name;
        EXPECT_TRUE(snapshot(target.path()).empty()) << name;
    }
    QByteArray nothing;
    QBuffer empty(&nothing);
    empty.open(QIODevice::ReadOnly);
    EXPECT_EQ(ArchiveReader(&empty).entryCount(), 0u);
}

TEST(ArchiveReader, AnArchiveWithNoEntriesExtractsNothingAndSucceeds)
{
    QByteArray bytes = makeHandMadeArchive({});
    QBuffer archive(&bytes);
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    ArchiveReader reader(&archive);
    EXPECT_TRUE(reader.isOpen());
    EXPECT_EQ(reader.entryCount(), 0u);
    QTemporaryDir target;
    ASSERT_TRUE(archive.seek(0));
    EXPECT_TRUE(extractArchive(&archive, target.path()));
    EXPECT_TRUE(snapshot(target.path()).empty());
}

// Archives whose data cannot be decoded: false, and the target keeps exactly what it held.
class UndecodableArchives : public ::testing::TestWithParam<const char *>
{
};

TEST_P(UndecodableArchives, LeaveTheTargetUntouched)
{
    QTemporaryDir target;
    // An installed file of the same name as an entry, and one unrelated file.
    ASSERT_TRUE(writeFile(target.filePath("file000.txt"), "installed before"));
    ASSERT_TRUE(writeFile(target.filePath("d0/keep.txt"), "user data"));
    const Snapshot before = snapshot(target.path());
    EXPECT_FALSE(extractFile(fixture(QString("archives/") + GetParam()), target.path()));
    EXPECT_EQ(snapshot(target.path()), before);

    // Into an empty target every file is new and written in place; the ones decoded before the
    // failure (the first folder of mixed-coders.7z, most of damaged-tail.7z) are taken away again.
    QTemporaryDir fresh;
    EXPECT_FALSE(extractFile(fixture(QString("archives/") + GetParam()), fresh.filePath("version")));
    EXPECT_TRUE(snapshot(fresh.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(SevenZipTool, UndecodableArchives,
                         ::testing::Values("bzip2.7z", "mixed-coders.7z", "damaged.7z", "damaged-tail.7z"));

TEST(ArchiveReader, ExtractionReplacesInstalledFiles)
{
    QTemporaryDir target;
    ASSERT_TRUE(
        writeFile(target.filePath("file000.txt"), "old content that is longer than the new one......"));
    ASSERT_TRUE(extractFile(fixture("archives/solid.7z"), target.path()));
    EXPECT_EQ(readAll(target.filePath("file000.txt")), readAll(fixture("trees/solid/file000.txt")));
    // No staging leftovers.
    for (const QString &name :
         QDir(target.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_FALSE(name.startsWith(".zindle-extract")) << name.toStdString();
}

TEST(ArchiveReader, TargetIsCreatedWhenMissing)
{
    QTemporaryDir parent;
    const QString target = parent.filePath("a/b/version");
    ASSERT_TRUE(extractFile(fixture("archives/nonsolid.7z"), target));
    EXPECT_EQ(snapshot(target), snapshot(fixture("trees/solid")));
}

TEST(ArchiveReader, FileInUseFailsTheExtraction)
{
    QTemporaryDir target;
    ASSERT_TRUE(writeFile(target.filePath("a.txt"), "running module"));
    QFile held(target.filePath("a.txt"));
    ASSERT_TRUE(held.open(QIODevice::ReadOnly)); // opened without delete sharing
    EXPECT_FALSE(extractBytes(makeHandMadeArchive({{"a.txt", "new"}}), target.path()));
    held.close();
    EXPECT_EQ(readAll(target.filePath("a.txt")), "running module");
}

// ---- hand-made archives ----

TEST(HandMadeArchives, HarmlessNamesAndBothSeparators)
{
    QTemporaryDir target;
    const QList<HandMadeEntry> entries = {
        {"top.txt", "top"},
        {"a\\b\\back.txt", "backslashes"},
        {"a/b/forward.txt", "forward"},
        {QString::fromUtf8("中文/文件.txt"), "chinese"},
        {"empty-dir", {}, true},
        {"zero.txt", {}},
        {"..dots..txt", "dots inside a name are fine"},
    };
    ASSERT_TRUE(extractBytes(makeHandMadeArchive(entries), target.path()));
    EXPECT_EQ(readAll(target.filePath("a/b/back.txt")), "backslashes");
    EXPECT_EQ(readAll(target.filePath("a/b/forward.txt")), "forward");
    EXPECT_EQ(readAll(target.filePath(QString::fromUtf8("中文/文件.txt"))), "chinese");
    EXPECT_TRUE(QFileInfo(target.filePath("empty-dir")).isDir());
    EXPECT_TRUE(QFileInfo(target.filePath("zero.txt")).isFile());
    EXPECT_EQ(QFileInfo(target.filePath("zero.txt")).size(), 0);
    EXPECT_EQ(readAll(target.filePath("..dots..txt")), "dots inside a name are fine");
}

TEST(HandMadeArchives, EscapingNamesWriteNothingAnywhere)
{
    const QStringList hostile = {
        "../evil.txt",
        "..\\evil.txt",
        "a/../../evil.txt",
        "a\\..\\..\\evil.txt",
        "a/b/../../../evil.txt",
        "/evil.txt",
        "\\evil.txt",
        "C:evil.txt",
        "C:/evil.txt",
        "C:\\evil.txt",
        "Z:\\tmp\\evil.txt",
        "\\\\server\\share\\evil.txt",
        "//server/share/evil.txt",
        "\\\\?\\C:\\evil.txt",
        "good.txt:stream",
        "CON",
        "aux.txt",
        "sub/NUL",
        "..",
        ".",
        "",
        "trailing.",
        "trailing ",
        "a//b.txt",
        "sub/",
        "wild*.txt",
    };
    for (const bool asDirectory : {false, true}) {
        for (const QString &name : hostile) {
            QTemporaryDir parent;
            const QString target = parent.filePath("target");
            ASSERT_TRUE(writeFile(target + "/good.txt", "installed"));
            const Snapshot before = snapshot(parent.path());
            const QList<HandMadeEntry> entries = {
                {"good.txt", "replacement"},
                {"new.txt", "new"},
                {name, asDirectory ? QByteArray() : QByteArray("evil"), asDirectory}};
            EXPECT_FALSE(extractBytes(makeHandMadeArchive(entries), target))
                << name.toStdString() << (asDirectory ? " (directory)" : "");
            EXPECT_EQ(snapshot(parent.path()), before) << name.toStdString();
        }
    }
}

TEST(HandMadeArchives, ChecksumMismatchIsAnUndecodableEntry)
{
    QTemporaryDir target;
    HandMadeOptions options;
    options.wrongChecksum = true;
    const QByteArray archive = makeHandMadeArchive({{"a.txt", "payload"}}, options);
    EXPECT_FALSE(extractBytes(archive, target.path()));
    EXPECT_TRUE(snapshot(target.path()).empty());

    QByteArray copy = archive;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    ArchiveReader reader(&buffer);
    ASSERT_EQ(reader.entryCount(), 1u);
    EXPECT_TRUE(reader.entryData(0).isEmpty());

    options.wrongChecksum = false;
    EXPECT_TRUE(extractBytes(makeHandMadeArchive({{"a.txt", "payload"}}, options), target.path()));
    EXPECT_EQ(readAll(target.filePath("a.txt")), "payload");
}

TEST(HandMadeArchives, UnknownCoderFailsBeforeAnythingIsWritten)
{
    QTemporaryDir target;
    ASSERT_TRUE(writeFile(target.filePath("a.txt"), "installed"));
    HandMadeOptions options;
    options.coderId = QByteArray::fromHex("040108"); // Deflate: not in the decoder
    options.storeChecksums = false;
    EXPECT_FALSE(
        extractBytes(makeHandMadeArchive({{"a.txt", "new"}, {"b.txt", "new"}}, options), target.path()));
    EXPECT_EQ(readAll(target.filePath("a.txt")), "installed");
    EXPECT_FALSE(QFileInfo::exists(target.filePath("b.txt")));
}

// ---- hostile sizes: what reading an archive may cost ----

TEST(HandMadeArchives, EntriesOfNoBytesCostNothing)
{
    // One solid folder of 256 KiB followed by 100 entries of no bytes in the same folder: after
    // the folder's last byte, each of them used to start the folder again and decode it whole.
    // Reading every entry, and extracting the archive, read the archive once.
    QList<HandMadeEntry> entries = {{"first.bin", QByteArray(256 * 1024, 'z')}};
    for (int i = 0; i < 100; ++i)
        entries.append({QString("empty-%1.txt").arg(i), QByteArray(), false, true});
    entries.append({"last-empty.txt", QByteArray(), false, true});
    HandMadeOptions options;
    options.solid = true;
    QTemporaryDir folder;
    const QString path = folder.filePath("empties.7z");
    ASSERT_TRUE(writeFile(path, makeHandMadeArchive(entries, options)));
    // The signature header and the look-ahead's rounding: well below one more pass.
    const qint64 slack = 64 * 1024;
    {
        CountingFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ArchiveReader reader(&file);
        ASSERT_EQ(reader.entryCount(), uint32_t(entries.size()));
        for (uint32_t i = 0; i < reader.entryCount(); ++i) {
            QByteArray data;
            QBuffer output(&data);
            output.open(QIODevice::WriteOnly);
            EXPECT_TRUE(reader.readEntry(i, &output)) << i;
            EXPECT_EQ(data, entries.at(int(i)).data) << i;
        }
        EXPECT_LE(file.bytesRead, file.size() + slack);
    }
    {
        CountingFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(extractArchive(&file, folder.filePath("target")));
        EXPECT_LE(file.bytesRead, file.size() + slack);
        EXPECT_TRUE(QFileInfo::exists(folder.filePath("target/empty-99.txt")));
        EXPECT_EQ(QFileInfo(folder.filePath("target/last-empty.txt")).size(), 0);
        EXPECT_EQ(QFileInfo(folder.filePath("target/first.bin")).size(), 256 * 1024);
    }
    // An entry of no bytes whose stored checksum is not that of no bytes is damaged.
    options.wrongChecksum = true;
    QByteArray damaged = makeHandMadeArchive({{"a", "x"}, {"b", QByteArray(), false, true}}, options);
    QBuffer device(&damaged);
    device.open(QIODevice::ReadOnly);
    ArchiveReader reader(&device);
    ASSERT_EQ(reader.entryCount(), 2u);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    EXPECT_FALSE(reader.readEntry(1, &sink));
}

TEST(HandMadeArchives, AnEncodedHeaderOpensWithinItsCap)
{
    HandMadeOptions options;
    options.encodeHeader = true;
    QByteArray honest = makeHandMadeArchive({{"a.txt", "payload"}, {"d", QByteArray(), true}}, options);
    QBuffer device(&honest);
    device.open(QIODevice::ReadOnly);
    ArchiveReader reader(&device);
    ASSERT_EQ(reader.entryCount(), 2u);
    EXPECT_EQ(reader.entryData(0), "payload");
    EXPECT_TRUE(reader.isDirectory(1));

    // A header that claims to unpack to 700 MiB (a few hundred bytes here; a compressed one of
    // 117 KB did the same) used to be allocated at that size before anything looked at it. It is
    // refused at the cap, holding little more than the archive.
    for (const quint64 claimed :
         {quint64(700) << 20, quint64(ArchiveHeaderMemoryLimit) + 1, ~quint64(0) >> 1}) {
        options.encodedHeaderSize = claimed;
        QByteArray bomb = makeHandMadeArchive({{"a.txt", "payload"}}, options);
        QBuffer bombDevice(&bomb);
        bombDevice.open(QIODevice::ReadOnly);
        bool open = true;
        const qint64 growth = heapGrowthDuring([&] { open = ArchiveReader(&bombDevice).isOpen(); });
        EXPECT_FALSE(open) << claimed;
        if (growth >= 0) {
            EXPECT_LT(growth, 2 * MiB) << claimed;
        }
        QTemporaryDir target;
        EXPECT_FALSE(extractBytes(bomb, target.path())) << claimed;
    }
}

// ---- limits: what a package may demand ----

QList<HandMadeEntry> emptyFiles(uint32_t count)
{
    QList<HandMadeEntry> entries;
    entries.reserve(int(count));
    for (uint32_t i = 0; i < count; ++i)
        entries.append({QString("f%1").arg(i), QByteArray()});
    return entries;
}

struct LimitCase
{
    const char *what;
    QList<HandMadeEntry> entries;
    bool opens;
    quint64 total; // what totalUnpackedSize gives when the archive opens
};

TEST(ArchiveLimits, EntriesAndUnpackedSizeUpToTheLimits)
{
    // Claimed sizes cost nothing to store: the header says what the folders would unpack to.
    const quint64 half = quint64(1) << 63;
    const QList<LimitCase> cases = {
        {"files, folders and empty files",
         {{"a.txt", "abc"}, {"d", QByteArray(), true}, {"e", ""}, {"b", "12345"}},
         true,
         8},
        {"as many entries as allowed", emptyFiles(MaxArchiveEntries), true, 0},
        {"one entry more", emptyFiles(MaxArchiveEntries + 1), false, 0},
        {"as many bytes as allowed",
         {{"a", "x", false, false, MaxArchiveUnpackedSize - 1}, {"b", "y"}},
         true,
         MaxArchiveUnpackedSize},
        {"one byte more", {{"a", "x", false, false, MaxArchiveUnpackedSize}, {"b", "y"}}, false, 0},
        {"a file of 2^64 - 1 bytes", {{"a", "x", false, false, ~quint64(0)}}, false, 0},
        {"sizes whose sum wraps around to 1",
         {{"a", "x", false, false, half}, {"b", "y", false, false, half + 1}},
         false,
         0},
    };
    for (const LimitCase &c : cases) {
        const QByteArray archive = makeHandMadeArchive(c.entries);
        {
            QByteArray copy = archive;
            QBuffer device(&copy);
            device.open(QIODevice::ReadOnly);
            ArchiveReader reader(&device);
            EXPECT_EQ(reader.isOpen(), c.opens) << c.what;
            EXPECT_EQ(reader.entryCount(), c.opens ? uint32_t(c.entries.size()) : 0u) << c.what;
            EXPECT_EQ(reader.totalUnpackedSize(), c.total) << c.what;
            reader.release();
            EXPECT_EQ(reader.totalUnpackedSize(), 0u) << c.what;
        }
        if (!c.opens) {
            // A package beyond a limit is a failed one, and nothing of it is written.
            QTemporaryDir parent;
            EXPECT_FALSE(extractBytes(archive, parent.filePath("target"))) << c.what;
            EXPECT_TRUE(snapshot(parent.path()).empty()) << c.what;
        }
    }
}

TEST(ArchiveLimits, AHeaderOfMillionsOfEntriesIsRefusedWithinItsCap)
{
    // many-entries.7z (make_fixtures.py): 450 KB whose LZMA-coded header lists 1.8 million empty
    // files. It opens within the header's memory cap; the extraction then planned every entry's
    // path and checked it for links (667 MB natively) before it began to create the files. Now
    // the archive does not open, and the open reads no more of the header than its start
    // (measured natively; tests/engine/extraction_memory_test_win.cpp measures the process under
    // Wine).
    QTemporaryDir parent;
    QFile file(fixture("archives/many-entries.7z"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    bool open = true;
    qint64 growth = heapGrowthDuring([&] { open = ArchiveReader(&file).isOpen(); });
    ASSERT_FALSE(open);
    if (growth >= 0) {
        // The header's first bytes are enough: the entries are not listed at all.
        std::printf("heap held by the open: %lld KiB\n", static_cast<long long>(growth >> 10));
        EXPECT_LT(growth, 8 * MiB);
    }
    // The same with streams described before the files, in a plain header and in an encoded one:
    // the scan reads past them to the file count.
    QList<HandMadeEntry> entries = emptyFiles(MaxArchiveEntries + 1);
    entries.prepend({"data.bin", "some bytes"});
    for (const bool encoded : {false, true}) {
        HandMadeOptions options;
        options.encodeHeader = encoded;
        QByteArray archive = makeHandMadeArchive(entries, options);
        QBuffer device(&archive);
        device.open(QIODevice::ReadOnly);
        const qint64 held = heapGrowthDuring([&] { open = ArchiveReader(&device).isOpen(); });
        EXPECT_FALSE(open) << encoded;
        if (held >= 0) {
            EXPECT_LT(held, MiB) << encoded; // the SDK would hold the header and its lists, 4 MiB
        }
    }
    ASSERT_TRUE(file.seek(0));
    bool extracted = true;
    growth = heapGrowthDuring([&] { extracted = extractArchive(&file, parent.filePath("target")); });
    EXPECT_FALSE(extracted);
    EXPECT_TRUE(snapshot(parent.path()).empty());
    if (growth >= 0) {
        EXPECT_LT(growth, 8 * MiB);
    }
}

TEST(ArchiveLimits, TheExtractionPlanDoesNotGrowWithTheNames)
{
    // 2,000 files, each 40 folders deep in folders of its own (paths of about 460 characters),
    // for a target that cannot be made (a file stands where its parent folder should be): every
    // path is judged and checked for links before the extraction gives up, writing nothing. The
    // plan used to hold every path, and the link check every path and every folder on the way
    // (about 40 MB here). Natively the heap the extraction holds is measured against what the
    // opened archive alone holds.
    QList<HandMadeEntry> entries;
    for (int i = 0; i < 2000; ++i) {
        QString path = QString("top-%1").arg(i, 4, 10, QLatin1Char('0'));
        for (int level = 0; level < 40; ++level)
            path += QString("/level-%1").arg(level, 3, 10, QLatin1Char('0'));
        entries.append({path + "/file.txt", QByteArray()});
    }
    const QByteArray archive = makeHandMadeArchive(entries);
    QByteArray copy = archive;
    QBuffer device(&copy);
    device.open(QIODevice::ReadOnly);
    const qint64 opened = heapGrowthDuring([&] { EXPECT_TRUE(ArchiveReader(&device).isOpen()); });
    QTemporaryDir parent;
    ASSERT_TRUE(writeFile(parent.filePath("occupied"), "a file, not a folder"));
    const Snapshot before = snapshot(parent.path());
    bool extracted = true;
    const qint64 extraction =
        heapGrowthDuring([&] { extracted = extractBytes(archive, parent.filePath("occupied/target")); });
    EXPECT_FALSE(extracted);
    EXPECT_EQ(snapshot(parent.path()), before);
    if (opened >= 0) {
        std::printf("heap: %lld KiB to open the archive, %lld KiB for the extraction\n",
                    static_cast<long long>(opened >> 10), static_cast<long long>(extraction >> 10));
        // Besides the reader: the copy extractBytes makes of the archive, and the check's folders.
        EXPECT_LT(extraction, opened + archive.size() + 2 * ReparsePointCheck::FolderMemoryLimit + 2 * MiB);
    }
}

// One coder: its id, its properties.
QByteArray simpleCoder(const QByteArray &id, const QByteArray &properties)
{
    QByteArray coder(1, char(id.size() | (properties.isEmpty() ? 0 : 0x20)));
    coder.append(id);
    if (!properties.isEmpty()) {
        coder.append(char(properties.size()));
        coder.append(properties);
    }
    return coder;
}

QByteArray littleEndian32(quint32 value)
{
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// A folder of one coder whose single packed stream is a few bytes.
HandMadeFolder oneCoderFolder(const QByteArray &id, const QByteArray &properties, quint64 unpackSize)
{
    return {QByteArray(1, '\x01') + simpleCoder(id, properties), {QByteArray(16, '\x00')}, {unpackSize}};
}

// The shape BCJ2 folders have (three copy coders feeding BCJ2's four inputs), with the given
// unpacked sizes of the four coders.
HandMadeFolder bcj2Folder(const QList<quint64> &sizes)
{
    QByteArray record(1, '\x04');
    for (int i = 0; i < 3; ++i)
        record.append(simpleCoder(QByteArray(1, '\x00'), {}));
    record.append(char(0x14)); // four id bytes, more than one stream
    record.append(QByteArray::fromHex("0303011b"));
    record.append(char(4));                    // inputs
    record.append(char(1));                    // outputs
    for (const char bond : {5, 0, 4, 1, 3, 2}) // BCJ2's inputs 5, 4, 3 take the coders' outputs 0, 1, 2
        record.append(bond);
    for (const char packed : {2, 6, 1, 0})
        record.append(packed);
    return {
        record, {QByteArray(16, 'a'), QByteArray(5, 'b'), QByteArray(16, 'c'), QByteArray(16, 'd')}, sizes};
}

struct DecoderMemoryCase
{
    const char *name;
    HandMadeFolder folder;
};

class DecoderMemory : public ::testing::TestWithParam<DecoderMemoryCase>
{
};

TEST_P(DecoderMemory, BeyondTheLimitIsRefusedBeforeAnythingIsAllocated)
{
    // Every decoder's working memory is bounded by DecoderMemoryLimit: a dictionary, a PPMd model
    // (which does not shrink with the folder's size), a whole folder's buffers whose declared
    // sizes add up past 2^64 (and used to wrap around to a small sum).
    QByteArray archive = makeOneFolderArchive("big.bin", GetParam().folder);
    QBuffer device(&archive);
    device.open(QIODevice::ReadOnly);
    ArchiveReader reader(&device);
    ASSERT_EQ(reader.entryCount(), 1u);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    bool read = true;
    const qint64 growth = heapGrowthDuring([&] { read = reader.readEntry(0, &sink); });
    EXPECT_FALSE(read);
    EXPECT_EQ(sink.size(), 0);
    if (growth >= 0) {
        EXPECT_LT(growth, 2 * MiB);
    }
}

const quint64 GiB = quint64(1) << 30;

INSTANTIATE_TEST_SUITE_P(
    HandMadeArchives, DecoderMemory,
    ::testing::Values(
        DecoderMemoryCase{"Ppmd512MiB", oneCoderFolder(QByteArray::fromHex("030401"),
                                                       "\x06" + littleEndian32(512u << 20), 4096)},
        DecoderMemoryCase{"LzmaDictionary1GiB", oneCoderFolder(QByteArray::fromHex("030101"),
                                                               "\x5d" + littleEndian32(1u << 30), GiB)},
        DecoderMemoryCase{"Lzma2Dictionary1GiB", oneCoderFolder(QByteArray::fromHex("21"), "\x24", GiB)},
        DecoderMemoryCase{"WholeFolderSizesWrapAround",
                          bcj2Folder({quint64(1) << 63, quint64(1) << 63, 16, 16})},
        DecoderMemoryCase{"WholeFolderBeyondTheLimit", bcj2Folder({16, 16, DecoderMemoryLimit, 16})}),
    [](const ::testing::TestParamInfo<DecoderMemoryCase> &info) { return std::string(info.param.name); });

// ---- what the publishing tool serves ----

TEST(PublishedVersion, PackagesExtractToTheSourceFolder)
{
    // Extracted with no memory for whole folders: every package tools/publish makes is streamed.
    // tools/publish wrote two versions; 1.0.2 shares two packages with 1.0.1.
    const QString docroot = fixture("published");
    const QByteArray manifest = readAll(docroot + "/bin/manifest/1.0.2.xml");
    ASSERT_FALSE(manifest.isEmpty());
    QTemporaryDir target;
    int packages = 0;
    // The manifest is read by the model's own test; here each package file named in it is
    // found at both source paths, matches its hash and extracts.
    QRegularExpression packagePattern(
        "<Package name=\"([^\"]+)\" version=\"([^\"]+)\" no=\"([^\"]+)\" hash=\"([0-9a-f]{32})\"/>");
    auto it = packagePattern.globalMatch(QString::fromUtf8(manifest));
    while (it.hasNext()) {
        const auto m = it.next();
        const QString name = m.captured(1), no = m.captured(3);
        const QString first = docroot + "/component/" + name + "/" + no + "/" + name + "_" + no + ".7z";
        const QString second = docroot + "/" + name + "/" + no + "/" + name + "_" + no + ".7z";
        const QByteArray bytes = readAll(first);
        EXPECT_EQ(bytes, readAll(second)) << name.toStdString();
        EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex(), m.captured(4).toLatin1());
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        EXPECT_TRUE(extractArchive(&buffer, target.path(), 0)) << name.toStdString();
        ++packages;
    }
    EXPECT_EQ(packages, 3);
    EXPECT_EQ(snapshot(target.path()), snapshot(fixture("publish-source")));
}

} // namespace
