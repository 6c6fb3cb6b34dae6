// The extraction's new files and their flush: every file handed over is flushed and closed by the
// time finish() returns, however many wait at once; a cancelled batch is closed (so that its files
// can be removed) and leaves no failure behind; a name that is taken is never opened, so a file or
// link planted at a staging name is never written through. On Windows (here: Wine) the extraction
// also holds up when another program takes each finished file the moment it can: a scanner that
// opens it without write sharing, or a tool that marks it read-only. Portable: runs under Wine and
// natively (the cases that need another program's share modes only under Wine).
#include "engine/extraction.h"
#include "engine/file_flusher_p.h"
#include "engine/seven_zip_writer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#include "platform/handles.h"
#include <windows.h>
#else
#include <unistd.h>
#endif

using namespace Zindle;

namespace {

std::unique_ptr<NewFile> writtenFile(const QTemporaryDir &folder, int index)
{
    uint32_t error = 0;
    bool taken = false;
    std::unique_ptr<NewFile> file =
        NewFile::create(folder.filePath(QStringLiteral("file %1.bin").arg(index)), &error, &taken);
    const QByteArray data(4096, char(index));
    if (file && !file->write(data.constData(), data.size()))
        file.reset();
    return file;
}

// Whether the file can be opened for reading and writing: only once every handle that shares no
// writing is closed (always natively, where nothing is shared or refused).
bool openableForWriting(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite);
}

// A second name for an existing file (a hard link), as a local user can make one in a folder he
// can write to.
bool makeHardLink(const QString &existing, const QString &link)
{
#ifdef Q_OS_WIN
    return ::CreateHardLinkW(QDir::toNativeSeparators(link).toStdWString().c_str(),
                             QDir::toNativeSeparators(existing).toStdWString().c_str(), nullptr) != 0;
#else
    return ::link(QFile::encodeName(existing).constData(), QFile::encodeName(link).constData()) == 0;
#endif
}

TEST(FileFlusher, FlushesAndClosesEveryFileAndClosesACancelledBatch)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    FileFlusher flusher;
    // Several batches and a part of one.
    const int count = 3 * FileFlusher::BatchSize + FileFlusher::BatchSize / 2;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<NewFile> file = writtenFile(folder, i);
        ASSERT_TRUE(file) << i;
        flusher.add(std::move(file));
    }
    EXPECT_TRUE(flusher.finish());
    for (int i = 0; i < count; ++i) {
        const QString path = folder.filePath(QStringLiteral("file %1.bin").arg(i));
        EXPECT_TRUE(openableForWriting(path)) << "still open after finish(): " << i;
        EXPECT_EQ(QFileInfo(path).size(), 4096);
    }

    // A name that is taken is refused, not opened.
    uint32_t error = 0;
    bool taken = false;
    EXPECT_FALSE(NewFile::create(folder.filePath(QStringLiteral("file 0.bin")), &error, &taken));
    EXPECT_TRUE(taken);
    EXPECT_NE(error, 0u);
    EXPECT_FALSE(NewFile::create(folder.filePath(QStringLiteral("no folder/file.bin")), &error, &taken));
    EXPECT_FALSE(taken);
    EXPECT_NE(error, 0u);

    // Cancelled files (about to be removed), a batch handed over and a part of the next one, are
    // closed and report nothing to the next finish().
    const int cancelled = FileFlusher::BatchSize + FileFlusher::BatchSize / 2;
    for (int i = 0; i < cancelled; ++i)
        flusher.add(writtenFile(folder, 1000 + i));
    flusher.cancel();
    for (int i = 0; i < cancelled; ++i)
        EXPECT_TRUE(QFile::remove(folder.filePath(QStringLiteral("file %1.bin").arg(1000 + i)))) << i;
    EXPECT_TRUE(flusher.finish());
}

TEST(ExtractionFiles, ANamePlantedInTheStagingFolderIsNeverWrittenThrough)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.filePath(QStringLiteral("1.0"));
    const QString victim = folder.filePath(QStringLiteral("someone else's.txt"));
    ASSERT_TRUE(QDir().mkpath(target));
    for (const auto &file : {std::make_pair(victim, QByteArray("not the installer's")),
                             std::make_pair(target + QStringLiteral("/old.txt"), QByteArray("installed"))}) {
        QFile out(file.first);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(file.second) == file.second.size());
    }
    // New files first, so that the staging folder stands a while before the entry that replaces
    // old.txt is staged in it under its index.
    QList<HandMadeEntry> entries;
    for (int i = 0; i < 8; ++i)
        entries.append({QStringLiteral("new %1.bin").arg(i), QByteArray(2 * 1024 * 1024, char('a' + i))});
    const int replacing = entries.size();
    entries.append({QStringLiteral("old.txt"), QByteArray("the new version")});
    QBuffer archive;
    archive.setData(makeHandMadeArchive(entries));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));

    // Someone who can write in the version folder links the staging name to a file of his choice
    // the moment the staging folder appears.
    std::atomic<bool> done{false};
    std::atomic<bool> planted{false};
    std::thread planter([&] {
        while (!done) {
            const QStringList staging = QDir(target).entryList(
                {QStringLiteral(".zindle-extract-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
            if (!staging.isEmpty()) {
                planted = makeHardLink(victim, target + QLatin1Char('/') + staging.first() +
                                                   QLatin1Char('/') + QString::number(replacing));
                return;
            }
            std::this_thread::yield();
        }
    });
    ExtractionFailure why;
    const bool extracted = extractArchive(&archive, target, DecoderMemoryLimit, &why);
    done = true;
    planter.join();
    ASSERT_TRUE(planted) << "the link came too late to test anything";

    QFile victimFile(victim);
    ASSERT_TRUE(victimFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(victimFile.readAll(), QByteArray("not the installer's"));
    EXPECT_FALSE(extracted) << "a taken staging name ends the extraction";
    EXPECT_FALSE(why.volumeTooSmall);
    EXPECT_NE(why.systemError, 0u);
    QFile old(target + QStringLiteral("/old.txt"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("installed"));
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/new 0.bin"))) << "the new files are taken away";
}

#ifdef Q_OS_WIN

// What another program does to each file of the extraction the moment it can.
enum class Taker
{
    Scanner,  // opens it for reading, sharing reading only, and keeps it open
    ReadOnly, // marks it read-only
};

TEST(ExtractionFiles, AnotherProgramTakingEachFinishedFileDoesNotFailTheExtraction)
{
    for (const Taker taker : {Taker::Scanner, Taker::ReadOnly}) {
        SCOPED_TRACE(taker == Taker::Scanner ? "a scanner holds each file" : "each file is made read-only");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString target = folder.filePath(QStringLiteral("1.0"));
        QList<HandMadeEntry> entries;
        QStringList paths;
        for (int i = 0; i < 200; ++i) {
            const QString name = QStringLiteral("数据/%1/file %2.bin").arg(i % 7).arg(i);
            entries.append({name, QByteArray(16 * 1024, char(i))});
            paths.append(target + QLatin1Char('/') + name);
        }
        QBuffer archive;
        archive.setData(makeHandMadeArchive(entries));
        ASSERT_TRUE(archive.open(QIODevice::ReadOnly));

        std::atomic<bool> done{false};
        std::vector<UniqueHandle> held;
        int taken = 0;
        std::thread other([&] {
            for (const QString &path : paths) {
                const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
                while (!done) {
                    if (taker == Taker::Scanner) {
                        UniqueHandle file(::CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                        nullptr, OPEN_EXISTING, 0, nullptr));
                        if (file) {
                            held.push_back(std::move(file));
                            break;
                        }
                    } else if (::SetFileAttributesW(native.c_str(), FILE_ATTRIBUTE_READONLY)) {
                        break;
                    }
                }
                if (done)
                    return;
                ++taken;
            }
        });
        ExtractionFailure why;
        const bool extracted = extractArchive(&archive, target, DecoderMemoryLimit, &why);
        done = true;
        other.join();
        EXPECT_TRUE(extracted) << "failed with system error " << why.systemError << " at "
                               << why.path.toStdString();
        EXPECT_GT(taken, 0) << "the other program took no file";
        for (int i = 0; i < paths.size(); ++i) {
            QFile file(paths.at(i));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << i;
            EXPECT_EQ(file.readAll(), entries.at(i).data) << i;
        }
        held.clear();
        for (const QString &path : paths)
            ::SetFileAttributesW(QDir::toNativeSeparators(path).toStdWString().c_str(),
                                 FILE_ATTRIBUTE_NORMAL);
    }
}

#endif

} // namespace
