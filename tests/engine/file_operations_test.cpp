// The file operations that must not lose anything: documents replaced in one step, deletes and
// extraction that never pass through a junction or a directory link (the tests make the links
// with the host's ln, which Wine shows as reparse points). The "replace" verb's delete marker on
// a link is tested with the verb, in tests/app/file_verbs_test.cpp.
#include "engine/extraction.h"
#include "engine/file_replace.h"
#include "engine/seven_zip_writer.h"
#include "support/files.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

bool exists(const QString &path)
{
    return QFileInfo::exists(path) || isReparsePoint(path);
}

// Something of the user's outside the folders being worked on, with a link to it inside them.
struct LinkedTarget
{
    QString target;
    QStringList before;
};

LinkedTarget precious(const QString &base)
{
    LinkedTarget linked;
    linked.target = base + QStringLiteral("/用户 的 照片");
    support::writeFile(linked.target + QStringLiteral("/photo.jpg"), "a photo");
    support::writeFile(linked.target + QStringLiteral("/相册/2026.jpg"), "another photo");
    linked.before = support::treeOf(linked.target);
    return linked;
}

void expectUntouched(const LinkedTarget &linked)
{
    EXPECT_EQ(support::treeOf(linked.target), linked.before);
    EXPECT_EQ(support::readFile(linked.target + QStringLiteral("/photo.jpg")), QByteArray("a photo"));
}

TEST(WriteFileAtomically, ReplacesTheWholeFileOrLeavesTheOldOne)
{
    const QString folder = support::freshFolder(QStringLiteral("atomic"));
    const QString path = folder + QStringLiteral("/versions.xml");

    EXPECT_TRUE(writeFileAtomically(path, "first"));
    EXPECT_EQ(support::readFile(path), QByteArray("first"));

    // A leftover temporary file of an interrupted write is simply overwritten.
    support::writeFile(atomicTemporaryPath(path), "left over by a crash");
    EXPECT_TRUE(writeFileAtomically(path, QByteArray(3 * 1024 * 1024, 'x')));
    EXPECT_EQ(support::readFile(path).size(), 3 * 1024 * 1024);
    EXPECT_FALSE(exists(atomicTemporaryPath(path)));

    // A write that cannot be done leaves the old file as it was.
    support::writeFile(path, "old list");
    QFile::remove(atomicTemporaryPath(path));
    QDir().mkpath(atomicTemporaryPath(path));
    EXPECT_FALSE(writeFileAtomically(path, "new list"));
    EXPECT_EQ(support::readFile(path), QByteArray("old list"));
    QDir().rmdir(atomicTemporaryPath(path));

    // Nor does a target that is a folder lose anything.
    QDir().mkpath(folder + QStringLiteral("/a folder/inside"));
    EXPECT_FALSE(writeFileAtomically(folder + QStringLiteral("/a folder"), "x"));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/a folder/inside")).isDir());
    EXPECT_FALSE(exists(atomicTemporaryPath(folder + QStringLiteral("/a folder"))));
}

TEST(RemoveTree, RemovesEverythingButNeverEntersALink)
{
    const QString base = support::freshFolder(QStringLiteral("remove tree"));
    const LinkedTarget linked = precious(base);
    const QString folder = base + QStringLiteral("/版本 1.0");
    support::writeFile(folder + QStringLiteral("/client.dll"), "module");
    support::writeFile(folder + QStringLiteral("/数据/深/file.txt"), "data");
    support::writeFile(folder + QStringLiteral("/只读.txt"), "read-only");
    QFile::setPermissions(folder + QStringLiteral("/只读.txt"), QFile::ReadOwner | QFile::ReadUser);
    ASSERT_TRUE(support::makeFolderLink(folder + QStringLiteral("/数据/photos"), linked.target));
    ASSERT_TRUE(support::makeFolderLink(folder + QStringLiteral("/top link"), linked.target));

    removeTree(folder);

    expectUntouched(linked);
    for (const char *gone : {"client.dll", "只读.txt", "数据/深/file.txt"})
        EXPECT_FALSE(exists(folder + QLatin1Char('/') + QString::fromUtf8(gone))) << gone;
    // Windows removes a link with RemoveDirectoryW; Wine cannot remove a host link that way, so
    // there the links (and the folders holding them) stay, as links.
    for (const char *link : {"数据/photos", "top link"}) {
        const QString path = folder + QLatin1Char('/') + QString::fromUtf8(link);
        EXPECT_TRUE(!exists(path) || isReparsePoint(path)) << link;
    }

    // A link given as the path itself is removed as a link, if at all; its target stays.
    const QString link = base + QStringLiteral("/link itself");
    ASSERT_TRUE(support::makeFolderLink(link, linked.target));
    removeTree(link);
    expectUntouched(linked);

    // A plain tree goes completely; a missing path counts as gone.
    support::writeFile(base + QStringLiteral("/plain/a/b.txt"), "b");
    EXPECT_TRUE(removeTree(base + QStringLiteral("/plain")));
    EXPECT_FALSE(exists(base + QStringLiteral("/plain")));
    EXPECT_TRUE(removeTree(base + QStringLiteral("/plain")));
}

TEST(CrossesReparsePoint, FindsALinkAnywhereOnTheWay)
{
    const QString base = support::freshFolder(QStringLiteral("crosses"));
    const LinkedTarget linked = precious(base);
    QDir().mkpath(base + QStringLiteral("/root/real/deeper"));
    ASSERT_TRUE(support::makeFolderLink(base + QStringLiteral("/root/real/link"), linked.target));
    ASSERT_TRUE(
        support::makeFolderLink(base + QStringLiteral("/linked root"), base + QStringLiteral("/root")));
    struct Case
    {
        const char *base;
        const char *path;
        bool crosses;
    };
    const Case cases[] = {
        {"root", "root/real/deeper/file.txt", false},
        {"root", "root/real/missing/file.txt", false},
        {"root", "root/real/link/photo.jpg", true},
        {"root", "root/real/link/new/file.txt", true},
        {"root", "root/real/link", true},
        {"linked root", "linked root/real/file.txt", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ReparsePointCheck(base + QLatin1Char('/') + QString::fromUtf8(c.base))
                      .crosses(base + QLatin1Char('/') + QString::fromUtf8(c.path)),
                  c.crosses)
            << c.path;
    }
    // One check for many paths answers as the single calls do, whatever it was asked before: a
    // folder it found plain on the way to one path is not mistaken for the link on another's.
    ReparsePointCheck shared(base + QStringLiteral("/root"));
    for (const Case &c : cases) {
        if (qstrcmp(c.base, "root") != 0)
            continue;
        EXPECT_EQ(shared.crosses(base + QLatin1Char('/') + QString::fromUtf8(c.path)), c.crosses) << c.path;
    }
}

TEST(ExtractArchive, ALinkInTheWayFailsTheExtractionBeforeAnythingIsWritten)
{
    const QString base = support::freshFolder(QStringLiteral("extract link"));
    const LinkedTarget linked = precious(base);
    const QString target = base + QStringLiteral("/1.0");
    QDir().mkpath(target);
    ASSERT_TRUE(support::makeFolderLink(target + QStringLiteral("/数据"), linked.target));
    ASSERT_TRUE(support::makeFolderLink(base + QStringLiteral("/linked version"), linked.target));

    const QByteArray archive = makeHandMadeArchive({{QStringLiteral("aaa first.txt"), "written first?"},
                                                    {QStringLiteral("数据/photo.jpg"), "overwritten?"},
                                                    {QStringLiteral("数据/new.txt"), "planted?"}});
    QBuffer device;
    device.setData(archive);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    EXPECT_FALSE(extractArchive(&device, target));
    expectUntouched(linked);
    EXPECT_FALSE(exists(target + QStringLiteral("/aaa first.txt")));

    // A target folder that is itself a link is written through by no entry either.
    const QByteArray plain = makeHandMadeArchive({{QStringLiteral("photo.jpg"), "overwritten?"}});
    QBuffer second;
    second.setData(plain);
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_FALSE(extractArchive(&second, base + QStringLiteral("/linked version")));
    expectUntouched(linked);

    // Without the link the same archive extracts.
    QBuffer third;
    third.setData(plain);
    ASSERT_TRUE(third.open(QIODevice::ReadOnly));
    EXPECT_TRUE(extractArchive(&third, base + QStringLiteral("/plain")));
    EXPECT_EQ(support::readFile(base + QStringLiteral("/plain/photo.jpg")), QByteArray("overwritten?"));
}

} // namespace
