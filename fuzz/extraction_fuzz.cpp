// Fuzzes the extraction of a whole archive into a folder that already holds files (within the
// allocation cap of archive_support.h), on the input with its header checksums made right so that
// mutations reach the header's parsing. Invariants: nothing exists outside the target afterwards;
// a failed extraction leaves the target exactly as it was (names, kinds and contents). Oracle: after
// a successful extraction every entry the reader lists is in the target as the reader reads it
// (a folder as a folder, a file with the reader's bytes; of entries with the same path, the last),
// and no staging folder is left.
#include "archive_support.h"
#include "engine/archive_reader.h"
#include "engine/extraction.h"
#include "fuzz_support.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>

using namespace Zindle;

namespace {

// Every entry below the folder: relative path -> contents ("<dir>" for folders).
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(folder.size() + 1);
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink()) {
            result.insert(relative, QByteArrayLiteral("<dir>"));
        } else {
            QFile file(path);
            result.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                   : QByteArrayLiteral("<unreadable>"));
        }
    }
    return result;
}

// The reader's entries by their path below the target ("<dir>" for folders, later entries of the
// same path replacing earlier ones); false when an entry cannot be read.
bool readerEntries(QByteArray bytes, QMap<QString, QByteArray> *entries)
{
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    ArchiveReader reader(&device);
    for (uint32_t i = 0; i < reader.entryCount(); ++i) {
        const QString path =
            QDir::cleanPath(reader.entryName(i).replace(QLatin1Char('\\'), QLatin1Char('/')));
        if (reader.isDirectory(i)) {
            entries->insert(path, QByteArrayLiteral("<dir>"));
            continue;
        }
        QBuffer data;
        data.open(QIODevice::WriteOnly);
        if (!reader.readEntry(i, &data))
            return false;
        entries->insert(path, data.data());
    }
    return true;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    scratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes = withArchiveChecksumsFixed(data, size);
    if (!SdkArchive(reinterpret_cast<const uint8_t *>(bytes.constData()), size).foldersWithinCap())
        return 0;
    static const QString parent = scratchFolder() + QStringLiteral("/extraction");
    static const QString target = parent + QStringLiteral("/target");
    QDir(parent).removeRecursively();
    // What the target holds before: a file, a folder with a file, and a sibling beside the target.
    FUZZ_CHECK(QDir().mkpath(target + QStringLiteral("/a/b")), target);
    FUZZ_CHECK(writeFile(target + QStringLiteral("/top.txt"), "old top") &&
                   writeFile(target + QStringLiteral("/a/b/inner.txt"), "old inner") &&
                   writeFile(parent + QStringLiteral("/sibling.txt"), "outside"),
               parent);
    const QMap<QString, QByteArray> before = snapshot(parent);

    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    const bool extracted = extractArchive(&device, target);

    const QMap<QString, QByteArray> after = snapshot(parent);
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it.key() == QLatin1String("target") || it.key().startsWith(QLatin1String("target/")))
            continue;
        FUZZ_CHECK(before.value(it.key()) == it.value(),
                   QStringLiteral("written outside the target: ") + it.key());
    }
    FUZZ_CHECK(after.value(QStringLiteral("sibling.txt")) == "outside", QStringLiteral("sibling changed"));
    if (!extracted) {
        FUZZ_CHECK(after == before, QStringLiteral("a failed extraction changed the target"));
        return 0;
    }
    QMap<QString, QByteArray> entries;
    FUZZ_CHECK(readerEntries(bytes, &entries),
               QStringLiteral("extracted, but the reader cannot read an entry"));
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        FUZZ_CHECK(after.contains(QStringLiteral("target/") + it.key()),
                   QStringLiteral("not extracted: ") + it.key());
        FUZZ_CHECK(after.value(QStringLiteral("target/") + it.key()) == it.value(),
                   QStringLiteral("extracted differently from the reader: ") + it.key());
    }
    // A staging folder is a folder directly in the target that no entry's path accounts for.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const QString inTarget = it.key().mid(int(sizeof "target/") - 1);
        if (!it.key().startsWith(QLatin1String("target/.zindle-extract-")) ||
            inTarget.contains(QLatin1Char('/')))
            continue;
        bool named = false;
        for (auto entry = entries.cbegin(); entry != entries.cend() && !named; ++entry)
            named = entry.key() == inTarget || entry.key().startsWith(inTarget + QLatin1Char('/'));
        FUZZ_CHECK(named, QStringLiteral("a staging folder is left: ") + it.key());
    }
    return 0;
}
