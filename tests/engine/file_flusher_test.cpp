// The flushing thread of the extraction: every file handed over is flushed by the time finish()
// returns, however many wait at once, a file that cannot be flushed shows in the result of that
// finish() only, and a cancelled batch leaves no failure behind. Portable: runs under Wine and natively.
#include "engine/file_flusher_p.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

QString writtenFile(const QTemporaryDir &folder, int index)
{
    const QString path = folder.filePath(QStringLiteral("file %1.bin").arg(index));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(4096, char(index)));
    return path;
}

TEST(FileFlusher, FlushesEveryFileAndReportsAFailureOnce)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    FileFlusher flusher;
    // More files than may wait at once: add() waits for room instead of growing the queue.
    for (int i = 0; i < 3 * FileFlusher::MaxWaiting; ++i)
        flusher.add(writtenFile(folder, i));
    EXPECT_TRUE(flusher.finish());

    flusher.add(writtenFile(folder, 1000));
    flusher.add(folder.filePath(QStringLiteral("missing.bin")));
    flusher.add(writtenFile(folder, 1001));
    EXPECT_FALSE(flusher.finish()) << "a file that cannot be opened cannot be flushed";
    EXPECT_TRUE(flusher.finish()) << "the failure belongs to the files before it";

    // A cancelled batch (its files are about to be removed) reports nothing to the next finish().
    for (int i = 0; i < FileFlusher::MaxWaiting; ++i)
        flusher.add(writtenFile(folder, 2000 + i));
    flusher.add(folder.filePath(QStringLiteral("missing too.bin")));
    flusher.cancel();
    EXPECT_TRUE(flusher.finish());
}

} // namespace
