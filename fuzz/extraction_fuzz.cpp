// Fuzzes the extraction of a whole archive into a folder that already holds files (within the
// allocation cap of archive_limits.h). Invariants: nothing exists outside the target afterwards;
// a failed extraction leaves the target exactly as it was (names, kinds and contents).
#include "archive_limits.h"
#include "engine/extraction.h"
#include "fuzz_support.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>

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
    if (!foldersWithinCap(data, size))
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

    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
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
    if (!extracted)
        FUZZ_CHECK(after == before, QStringLiteral("a failed extraction changed the target"));
    return 0;
}
