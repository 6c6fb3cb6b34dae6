// Cleaning up after an update: which version directories and package files removeStaleVersions
// keeps and which it deletes.
#include "engine/file_replace.h"
#include "engine/install_engine.h"
#include "platform/handles.h"
#include "platform/locations.h"
#include "support/files.h"
#include "support/installations.h"
#include "support/processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

// A package file in the per-user cache, as the downloader leaves it.
QString cachedPackage(const QString &name, const QString &version)
{
    const QString path = dataDirectory() + QStringLiteral("/packages/") + name + QLatin1Char('/') + version +
                         QStringLiteral(".7z");
    support::writeFile(path, "7z stand-in " + name.toUtf8());
    return path;
}

// Lays out five listed entries, unlisted version folders and folders that are no versions, has
// another process load the entry module of "busy", and expects only the unlisted, loadable,
// unloaded versions, plus the third listed one, to go, along with the packages no kept version
// uses.
TEST(RemoveStaleVersions, KeepsWantedAndBusyVersionsAndRemovesTheRest)
{
    const QString root = support::freshFolder(QStringLiteral("stale"));
    // The last eight characters of the fresh folder's name make the package names unique to this
    // run, so runs sharing the per-user package cache cannot see each other's packages.
    const QString tag = QFileInfo(root).fileName().right(8);
    auto package = [&](const char *name) {
        // package("shared") gives "stale-<tag>-shared".
        return QStringLiteral("stale-%1-%2").arg(tag, QLatin1String(name));
    };

    // Listed in this order: first, second, third, a prefetch version, and one without directory.
    support::writeFile(
        root + QStringLiteral("/versions.xml"),
        support::versionListXml({QStringLiteral("v1"), QStringLiteral("v2"), QStringLiteral("v3"),
                                 QStringLiteral("pre*"), QStringLiteral("nodir")}));
    // One package is used by both v2 and v3, and the other three are each used by a single
    // version: v3, old or busy.
    const QString shared = cachedPackage(package("shared"), QStringLiteral("s1"));
    const QString ownOfV3 = cachedPackage(package("v3only"), QStringLiteral("a"));
    const QString ownOfOld = cachedPackage(package("oldonly"), QStringLiteral("b"));
    const QString ownOfBusy = cachedPackage(package("busyonly"), QStringLiteral("c"));
    const support::PackageLine sharedLine{package("shared"), QStringLiteral("s1"), QStringLiteral("1"),
                                          QStringLiteral("00")};

    support::layOutVersion(root, QStringLiteral("v1"), QStringLiteral("c1.dll"));
    // v2 is kept although its manifest is never loaded by the engine; it shares a package.
    support::layOutVersion(root, QStringLiteral("v2"), QStringLiteral("c2.dll"),
                           QStringLiteral("zindleClientMain"), {sharedLine});
    support::layOutVersion(
        root, QStringLiteral("v3"), QStringLiteral("c3.dll"), QStringLiteral("zindleClientMain"),
        {sharedLine, {package("v3only"), QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("00")}});
    // Laid out under the plain name "pre"; the list names it "pre*".
    support::layOutVersion(root, QStringLiteral("pre"), QStringLiteral("cp.dll"));
    // "old" is not listed at all, and its package is used by no other version.
    support::layOutVersion(
        root, QStringLiteral("old"), QStringLiteral("co.dll"), QStringLiteral("zindleClientMain"),
        {{package("oldonly"), QStringLiteral("b"), QStringLiteral("1"), QStringLiteral("00")}});
    // "busy" is unlisted as well; only its loaded entry module should keep it.
    support::layOutVersion(
        root, QStringLiteral("busy"), QStringLiteral("cb.dll"), QStringLiteral("zindleClientMain"),
        {{package("busyonly"), QStringLiteral("c"), QStringLiteral("1"), QStringLiteral("00")}});
    // A version whose entry file is missing is no loadable version and stays; a folder of the
    // user's and a broken version stay too.
    support::writeFile(root + QStringLiteral("/noentry/manifest.xml"),
                       support::manifestXml({}, QStringLiteral("x.dll"), QStringLiteral("f")));
    support::writeFile(root + QStringLiteral("/我的文件夹/笔记.txt"), "mine");
    // Not well-formed XML; the folder is expected to stay.
    support::writeFile(root + QStringLiteral("/broken/manifest.xml"), "<Manifest>");
    // A plain file in the root, expected to stay.
    support::writeFile(root + QStringLiteral("/Zindle.exe"), "launcher");

    // A running client holds the entry module of "busy".
    const QString ready = root + QStringLiteral("/../ready ") + tag;
    // The handshake files sit beside the root, not in it, so the clean-up never sees them; the
    // name holds a space, hence the quoting below.
    const QString release = root + QStringLiteral("/../release ") + tag;
    // The helper gets the module to load, the file to create once it is loaded, and the file whose
    // appearance lets it end.
    const support::ChildProcess holder = support::startCommand(
        QStringLiteral("\"%1\" \"%2\" \"%3\" \"%4\"")
            .arg(QDir::toNativeSeparators(support::builtFile(QStringLiteral("module_holder.exe"))),
                 QDir::toNativeSeparators(root + QStringLiteral("/busy/cb.dll")),
                 QDir::toNativeSeparators(ready), QDir::toNativeSeparators(release)));
    ASSERT_TRUE(holder);
    // Without this wait the clean-up could run before the module is loaded, and "busy" would be
    // deleted.
    ASSERT_TRUE(support::waitFor([&] { return exists(ready); }, 30000));

    InstallEngine engine(root);
    // The version list must be read before removeStaleVersions can tell wanted versions from stale
    // ones.
    ASSERT_TRUE(engine.loadCachedVersions());
    // Expected to report success even though "busy", "noentry" and "broken" stay.
    EXPECT_TRUE(engine.removeStaleVersions());

    // The holder is released only after the clean-up, so "busy" is held for all of it; the wait is
    // bounded at 30000 ms.
    support::writeFile(release, "go");
    holder.wait(30000);

    // These are the first two listed versions, the prefetch one, the loaded one, the one without
    // entry file, the user's folder and the broken one.
    for (const char *kept : {"v1", "v2", "pre", "busy", "noentry", "我的文件夹", "broken"})
        EXPECT_TRUE(QFileInfo(root + QLatin1Char('/') + QString::fromUtf8(kept)).isDir()) << kept;
    // v3 goes although it is listed, and old goes because it is not listed.
    for (const char *removed : {"v3", "old"})
        EXPECT_FALSE(exists(root + QLatin1Char('/') + QLatin1String(removed))) << removed;
    EXPECT_TRUE(exists(root + QStringLiteral("/Zindle.exe")));
    EXPECT_TRUE(exists(root + QStringLiteral("/versions.xml")));
    EXPECT_TRUE(exists(root + QStringLiteral("/我的文件夹/笔记.txt")));

    // v3 also used this package, but v2, which is kept, still needs it.
    EXPECT_TRUE(exists(shared)) << "a package that a kept version uses is not deleted";
    EXPECT_FALSE(exists(ownOfV3));
    EXPECT_FALSE(exists(ownOfOld));
    // Goes with its version only, so a kept version keeps its own package.
    EXPECT_TRUE(exists(ownOfBusy));
}

// With a one-entry list, the listed version stays and an unlisted but complete "second" is
// removed.
TEST(RemoveStaleVersions, SingleListedVersionKeepsOnlyItselfAndPrefetch)
{
    const QString root = support::freshFolder(QStringLiteral("stale one"));
    support::writeFile(root + QStringLiteral("/versions.xml"),
                       support::versionListXml({QStringLiteral("only")}));
    support::layOutVersion(root, QStringLiteral("only"), QStringLiteral("c.dll"));
    support::layOutVersion(root, QStringLiteral("second"), QStringLiteral("c.dll"));
    InstallEngine engine(root);
    ASSERT_TRUE(engine.loadCachedVersions());
    EXPECT_TRUE(engine.removeStaleVersions());
    EXPECT_TRUE(exists(root + QStringLiteral("/only/c.dll")));
    EXPECT_FALSE(exists(root + QStringLiteral("/second")));
}

// Links from the root to outside it must never be followed, and a folder marked only by a waiting
// manifest from an interrupted run is finished off.
TEST(RemoveStaleVersions, NeverEntersALinkAndFinishesInterruptedWork)
{
    const QString root = support::freshFolder(QStringLiteral("stale links"));
    // The outside folder lies beside the root, named "外面 " plus the root's name.
    const QString outside = QFileInfo(root).path() + QStringLiteral("/外面 ") + QFileInfo(root).fileName();
    support::writeFile(outside + QStringLiteral("/photo.jpg"), "a photo");
    // An empty version name lays out a version straight in the outside folder, so anything that
    // follows a link finds what looks like a loadable version.
    support::layOutVersion(outside, QString(), QStringLiteral("c.dll")); // looks like a version inside
    // A snapshot of the outside tree; any deletion made through a link changes it.
    const QStringList outsideBefore = support::treeOf(outside);

    support::writeFile(
        root + QStringLiteral("/versions.xml"),
        support::versionListXml({QStringLiteral("v1"), QStringLiteral("v2"), QStringLiteral("linked")}));
    support::layOutVersion(root, QStringLiteral("v1"), QStringLiteral("c.dll"));
    support::layOutVersion(root, QStringLiteral("v2"), QStringLiteral("c.dll"));
    support::layOutVersion(root, QStringLiteral("old"), QStringLiteral("c.dll"));
    // Deleting "old" must remove this link itself, never the photo behind it.
    ASSERT_TRUE(support::makeFolderLink(root + QStringLiteral("/old/photos"), outside));
    // A listed entry that is really a link to the outside folder.
    ASSERT_TRUE(support::makeFolderLink(root + QStringLiteral("/linked"), outside));
    // An installation or removal that a crash interrupted: only the waiting manifest marks it.
    support::writeFile(root + QStringLiteral("/unfinished/manifest.xml.new"),
                       support::manifestXml({}, QStringLiteral("c.dll"), QStringLiteral("zindleClientMain")));
    // The rest of the interrupted work, expected to go with its folder.
    support::writeFile(root + QStringLiteral("/unfinished/half.bin"), "half");
    // A user's folder with a file of that name that is no manifest stays.
    support::writeFile(root + QStringLiteral("/mine/manifest.xml.new"), "my notes");

    InstallEngine engine(root);
    ASSERT_TRUE(engine.loadCachedVersions());
    EXPECT_TRUE(engine.removeStaleVersions());

    // Nothing outside the root was touched.
    EXPECT_EQ(support::treeOf(outside), outsideBefore);
    EXPECT_TRUE(isReparsePoint(root + QStringLiteral("/linked")));
    EXPECT_FALSE(exists(root + QStringLiteral("/unfinished")));
    // A file of that name whose content is no manifest leaves the folder alone.
    EXPECT_EQ(support::readFile(root + QStringLiteral("/mine/manifest.xml.new")), QByteArray("my notes"));
    EXPECT_TRUE(exists(root + QStringLiteral("/v1/manifest.xml")));
    EXPECT_TRUE(exists(root + QStringLiteral("/v2/manifest.xml")));
    // Windows removes the link with the folder; Wine cannot remove a host link, and then only the
    // link and the waiting manifest stay, and the folder no longer counts as installed.
    const QString old = root + QStringLiteral("/old");
    // "old" is left only where its link cannot be deleted.
    if (exists(old)) {
        EXPECT_EQ(support::treeOf(old),
                  QStringList({QStringLiteral("manifest.xml.new"), QStringLiteral("photos")}));
        // The surviving folder holds no manifest.xml, so it no longer loads as a version and, like
        // "unfinished" above, is work left for a later clean-up.
        EXPECT_FALSE(ClientVersion(QDir(root), nullptr, QStringLiteral("old"), QString()).loadManifest());
    }
}

// A file held open keeps part of "old", yet its manifest must go so that it no longer counts as
// installed, and a second clean-up removes the rest.
TEST(RemoveStaleVersions, AVersionThatCannotBeDeletedCompletelyNoLongerCountsAsInstalled)
{
    const QString root = support::freshFolder(QStringLiteral("stale held"));
    support::writeFile(root + QStringLiteral("/versions.xml"),
                       support::versionListXml({QStringLiteral("v1"), QStringLiteral("v2")}));
    support::layOutVersion(root, QStringLiteral("v1"), QStringLiteral("c.dll"));
    support::layOutVersion(root, QStringLiteral("old"), QStringLiteral("c.dll"));
    for (int i = 0; i < 20; ++i)
        support::writeFile(root + QStringLiteral("/old/data %1.bin").arg(i), "data");
    // Something (a virus scanner, say) holds one file of the old version open.
    const QString held = root + QStringLiteral("/old/data 7.bin");
    // The handle keeps the file open until it is reset or destroyed.
    UniqueHandle handle = support::holdFileOpen(held);
    ASSERT_TRUE(handle);

    InstallEngine engine(root);
    ASSERT_TRUE(engine.loadCachedVersions());
    // Expected to report success although one file could not be deleted.
    EXPECT_TRUE(engine.removeStaleVersions());
    // Released before the checks, so the second clean-up below can delete this file.
    handle.reset();

    EXPECT_TRUE(exists(held));
    EXPECT_FALSE(exists(root + QStringLiteral("/old/manifest.xml")));
    EXPECT_FALSE(ClientVersion(QDir(root), nullptr, QStringLiteral("old"), QString()).loadManifest());
    EXPECT_TRUE(exists(root + QStringLiteral("/v1/manifest.xml")));

    // The next clean-up finishes the job.
    InstallEngine next(root);
    // A fresh engine, as on the next start, reads the list again.
    ASSERT_TRUE(next.loadCachedVersions());
    EXPECT_TRUE(next.removeStaleVersions());
    // The folder without manifest is now removed completely.
    EXPECT_FALSE(exists(root + QStringLiteral("/old")));
}

// The entry file counts as free while it is not loaded, as busy while this process has it loaded,
// and as not free once it is missing, which is why "noentry" above stays.
TEST(IsEntryModuleFree, FalseWhileLoadedOrMissingTrueOtherwise)
{
    const QString root = support::freshFolder(QStringLiteral("free"));
    // An entry name with a space in it.
    support::layOutVersion(root, QStringLiteral("v"), QStringLiteral("client free.dll"));
    ClientVersion version(QDir(root), nullptr, QStringLiteral("v"), QString());
    // The manifest must be loaded before entryFilePath names the entry file.
    ASSERT_TRUE(version.loadManifest());
    EXPECT_TRUE(version.isEntryModuleFree());

    // LoadLibraryW needs native separators and a wide string; UniqueModule frees the module on
    // reset.
    UniqueModule module(
        ::LoadLibraryW(QDir::toNativeSeparators(version.entryFilePath()).toStdWString().c_str()));
    ASSERT_TRUE(module);
    EXPECT_FALSE(version.isEntryModuleFree());
    // Unloads the module, so the file is free again.
    module.reset();
    EXPECT_TRUE(version.isEntryModuleFree());

    // A missing entry file counts as not free.
    QFile::remove(version.entryFilePath());
    EXPECT_FALSE(version.isEntryModuleFree());
}

} // namespace
