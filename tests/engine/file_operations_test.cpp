// The file operations that must not lose anything: documents replaced in one step, deletes and
// extraction that never pass through a junction or a directory link, and files that are on the
// disk before anything vouches for them. The "replace" verb's delete marker on a link is tested
// with the verb, in tests/app/file_verbs_test.cpp.
//
// What Wine (8.0) offers for links, and so what these tests exercise: FSCTL_SET_REPARSE_POINT
// fails with ERROR_NOT_SUPPORTED, so no junction or mount point can be made; CreateSymbolicLinkW
// reports success and makes nothing. A symbolic link made on the host (support::makeFolderLink,
// the host's ln) is the one link Wine shows: GetFileAttributesW and FindFirstFileW report it as
// FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT with reparse tag 0, paths through it
// lead into its target, and neither RemoveDirectoryW nor DeleteFileW removes it. Qt 5.15 takes an
// entry with tag 0 for neither a symbolic link nor a junction, so its recursive delete enters it
// just as it enters a mount point on Windows: the host link stands in for the junction. Wine trims
// a trailing dot from every component of a plain path ("X.\a" is "X\a") and takes a "\\?\"
// path literally, as Windows does; it has no MAX_PATH limit for plain paths, so the long-path half
// of the literal form cannot be shown here.
#include "engine/client_version.h"
#include "engine/extraction.h"
#include "engine/file_replace.h"
#include "engine/launcher_placement_p.h"
#include "engine/seven_zip_writer.h"
#include "engine/version_folders_p.h"
#include "platform/file_moves.h"
#include "support/files.h"
#include "support/installations.h"
#include "support/processes.h"
#include "support/recording_observer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>

using namespace Zindle;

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

TEST(RemoveTree, AFolderWhoseNameEndsInADotIsNotMistakenForALinkBesideIt)
{
    const QString base = support::freshFolder(QStringLiteral("trailing dot"));
    const LinkedTarget linked = precious(base);
    const QString folder = base + QStringLiteral("/version");
    // "X." as the file system holds it, beside a link "X" that cannot be removed: a plain path
    // to "X." names "X", and a walk by plain paths empties the link's target.
    const std::wstring dotted =
        L"\\\\?\\" + QDir::toNativeSeparators(folder + QStringLiteral("/X.")).toStdWString();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(::CreateDirectoryW(dotted.c_str(), nullptr));
    const std::wstring inside = dotted + L"\\inside.txt";
    {
        const UniqueHandle file(::CreateFileW(inside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
    }
    ASSERT_TRUE(support::makeFolderLink(folder + QStringLiteral("/X"), linked.target));

    removeTree(folder);

    expectUntouched(linked);
    EXPECT_EQ(::GetFileAttributesW(inside.c_str()), INVALID_FILE_ATTRIBUTES) << "the real X. was emptied";
    EXPECT_EQ(::GetFileAttributesW(dotted.c_str()), INVALID_FILE_ATTRIBUTES) << "and removed";
}

#ifdef ZINDLE_FAULT_STEPS
// Another local user who can write into a shared root swaps a folder for a link to the user's
// folder at the worst moment: right after a walk has listed an entry (the test build's hook), the
// folder `victim` is moved away and a link to `linkTarget` takes its name. `trigger` names the
// listed entry that sets it off; an empty one means any entry below `victim`.
class SwapOnListing
{
public:
    SwapOnListing(const QString &trigger, const QString &victim, const QString &linkTarget)
        : trigger_(trigger), victim_(victim), linkTarget_(linkTarget)
    {
        setEntryListedHook([this](const QString &path) { listed(path); });
    }
    ~SwapOnListing() { setEntryListedHook({}); }
    bool attempted() const { return attempted_; }
    bool swapped() const { return swapped_; }

private:
    void listed(const QString &path)
    {
        if (attempted_)
            return;
        const bool hit = trigger_.isEmpty() ? path.startsWith(victim_ + QLatin1Char('/'), Qt::CaseInsensitive)
                                            : path.compare(trigger_, Qt::CaseInsensitive) == 0;
        if (!hit)
            return;
        attempted_ = true;
        const QString moved = victim_ + QStringLiteral(" moved away");
        if (::MoveFileExW(nativeLiteralPath(victim_).c_str(), nativeLiteralPath(moved).c_str(), 0))
            swapped_ = support::makeFolderLink(victim_, linkTarget_);
    }

    QString trigger_;
    QString victim_;
    QString linkTarget_;
    bool attempted_ = false;
    bool swapped_ = false;
};

TEST(FolderWalks, AFolderSwappedForALinkAfterItWasListedIsNeverEntered)
{
    struct Case
    {
        const char *label;
        const char *trigger; // the listed entry that sets the swap off, below the folder
        const char *victim;  // what is swapped for the link, below the folder ("" the folder itself)
        bool versionFolder;  // removed as a version folder, else with removeTree
    };
    const Case cases[] = {
        {"a subfolder, by removeTree", "数据", "数据", false},
        {"a subfolder, by the version folder removal", "数据", "数据", true},
        {"the folder being emptied, by the version folder removal", "", "", true},
        {"the folder being emptied, by removeTree", "", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString base = support::freshFolder(QStringLiteral("swapped folder"));
        const LinkedTarget linked = precious(base);
        const QString folder = base + QStringLiteral("/1.0");
        // The same names as in the user's folder: a walk that follows the link deletes those.
        support::writeFile(folder + QStringLiteral("/manifest.xml"),
                           support::manifestXml({}, QStringLiteral("photo.jpg"), QStringLiteral("main")));
        support::writeFile(folder + QStringLiteral("/photo.jpg"), "module");
        support::writeFile(folder + QStringLiteral("/相册/2026.jpg"), "data");
        support::writeFile(folder + QStringLiteral("/数据/photo.jpg"), "data");
        support::writeFile(folder + QStringLiteral("/数据/相册/2026.jpg"), "data");
        const QString victim = *c.victim ? folder + QLatin1Char('/') + QString::fromUtf8(c.victim) : folder;
        const QString trigger =
            *c.trigger ? folder + QLatin1Char('/') + QString::fromUtf8(c.trigger) : QString();

        bool swapped = false;
        {
            const SwapOnListing swap(trigger, victim, linked.target);
            if (c.versionFolder)
                removeVersionFolder(folder);
            else
                removeTree(folder);
            ASSERT_TRUE(swap.attempted()) << "the walk listed the entry";
            swapped = swap.swapped();
        }
        std::printf("%s: the swap %s\n", c.label, swapped ? "took place" : "was refused");
        expectUntouched(linked);
        // A folder that could not be swapped because the walk held it is removed as asked.
        if (!swapped) {
            EXPECT_FALSE(exists(folder));
        }
    }
}
#endif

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

// An archive in memory whose reads, once the extraction has made its staging folder in the
// target, plant a link to the user's folder in that staging folder: what another local user who
// can write into a shared root could do while an install runs.
class PlantingDevice : public QBuffer
{
public:
    PlantingDevice(const QByteArray &archive, const QString &target, const QString &linkTarget)
        : target_(target), linkTarget_(linkTarget)
    {
        setData(archive);
    }
    bool planted() const { return planted_; }
    bool qtSeesLink() const { return qtSeesLink_; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (!planted_) {
            const QStringList staging =
                QDir(target_).entryList({QStringLiteral(".zindle-extract-*")},
                                        QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            if (!staging.isEmpty()) {
                const QString link =
                    target_ + QLatin1Char('/') + staging.first() + QStringLiteral("/planted");
                planted_ = support::makeFolderLink(link, linkTarget_);
                // What Qt makes of the link decides whether its recursive delete enters it.
                const QFileInfo info(link);
                qtSeesLink_ = info.isSymLink() || info.isJunction();
            }
        }
        return QBuffer::readData(data, maxSize);
    }

private:
    QString target_;
    QString linkTarget_;
    bool planted_ = false;
    bool qtSeesLink_ = false;
};

TEST(ExtractArchive, ALinkPlantedInTheStagingFolderIsNeverEntered)
{
    struct Case
    {
        const char *label;
        bool checksumsMatch;
    };
    // The staging folder goes when the extraction succeeds and when it fails (a wrong checksum).
    for (const Case &c : {Case{"success", true}, Case{"failure", false}}) {
        SCOPED_TRACE(c.label);
        const QString base = support::freshFolder(QStringLiteral("staging link"));
        const LinkedTarget linked = precious(base);
        const QString target = base + QStringLiteral("/1.0");
        HandMadeOptions options;
        options.wrongChecksum = !c.checksumsMatch;
        PlantingDevice device(makeHandMadeArchive({{QStringLiteral("module.dll"), "module"},
                                                   {QStringLiteral("data/readme.txt"), "readme"}},
                                                  options),
                              target, linked.target);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));

        EXPECT_EQ(extractArchive(&device, target), c.checksumsMatch);
        ASSERT_TRUE(device.planted()) << "the link was planted while the extraction ran";
        std::printf("Qt %s the planted link as a link or junction\n",
                    device.qtSeesLink() ? "reports" : "does not report");
        expectUntouched(linked);
        if (c.checksumsMatch) {
            EXPECT_EQ(support::readFile(target + QStringLiteral("/module.dll")), QByteArray("module"));
        }
    }
}

TEST(InstallPackages, AVersionFolderThatIsALinkIsNeitherWrittenNorDeletedIn)
{
    const QString root = support::freshFolder(QStringLiteral("version link"));
    const LinkedTarget linked = precious(root);
    // The user's folder that a planted link "1.0" leads to happens to hold a manifest.xml.
    const QByteArray usersManifest = "the user's own manifest.xml";
    support::writeFile(linked.target + QStringLiteral("/manifest.xml"), usersManifest);
    const QStringList before = support::treeOf(linked.target);
    ASSERT_TRUE(support::makeFolderLink(root + QStringLiteral("/1.0"), linked.target));

    support::RecordingObserver observer;
    ClientVersion version(QDir(root), &observer, QStringLiteral("1.0"), QString());
    // No packages: nothing but the manifest's own handling could touch the folder.
    ASSERT_TRUE(version.parseManifest(
        support::manifestXml({}, QStringLiteral("client.dll"), QStringLiteral("zindleClientMain"))));
    EXPECT_FALSE(version.installPackages());

    EXPECT_TRUE(
        observer.has(ReportStage::Installation, Failure::VersionFolderUnusable, QStringLiteral("1.0"), 0.8f));
    EXPECT_EQ(support::treeOf(linked.target), before);
    EXPECT_EQ(support::readFile(linked.target + QStringLiteral("/manifest.xml")), usersManifest);
}

#ifdef ZINDLE_FAULT_STEPS
// Windows refuses to move a file over a read-only one (ERROR_ACCESS_DENIED); Wine lets the move
// through. The test build does as Windows does while ZINDLE_FAULT_REFUSE is "read-only-target".
class WindowsReadOnlyRule
{
public:
    WindowsReadOnlyRule() { ::SetEnvironmentVariableW(L"ZINDLE_FAULT_REFUSE", L"read-only-target"); }
    ~WindowsReadOnlyRule() { ::SetEnvironmentVariableW(L"ZINDLE_FAULT_REFUSE", nullptr); }
};

bool makeReadOnly(const QString &path)
{
    return ::SetFileAttributesW(nativeLiteralPath(path).c_str(), FILE_ATTRIBUTE_READONLY) != 0;
}

bool isReadOnly(const QString &path)
{
    const DWORD attributes = ::GetFileAttributesW(nativeLiteralPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

TEST(ReadOnlyTargets, FilesTheInstallationOwnsAreReplacedEvenWhenMarkedReadOnly)
{
    const WindowsReadOnlyRule windows;
    const QString root = support::freshFolder(QStringLiteral("read-only"));

    // The stand-in refuses as Windows does.
    support::writeFile(root + QStringLiteral("/a.txt"), "a");
    support::writeFile(root + QStringLiteral("/b.txt"), "b");
    ASSERT_TRUE(makeReadOnly(root + QStringLiteral("/a.txt")));
    ASSERT_FALSE(moveFileWriteThrough(root + QStringLiteral("/b.txt"), root + QStringLiteral("/a.txt"),
                                      MoveMode::ReplaceExisting));
    ASSERT_EQ(::GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    // The version list.
    const QString list = root + QStringLiteral("/versions.xml");
    support::writeFile(list, "old list");
    ASSERT_TRUE(makeReadOnly(list));
    EXPECT_TRUE(writeFileAtomically(list, "new list"));
    EXPECT_EQ(support::readFile(list), QByteArray("new list"));

    // A replacement that fails for another reason (the file is held open) leaves the target as it
    // was, read-only attribute included.
    support::writeFile(list, "held list");
    ASSERT_TRUE(makeReadOnly(list));
    {
        const UniqueHandle held = support::holdFileOpen(list);
        ASSERT_TRUE(held);
        EXPECT_FALSE(writeFileAtomically(list, "new list"));
    }
    EXPECT_EQ(support::readFile(list), QByteArray("held list"));
    EXPECT_TRUE(isReadOnly(list));

    // The root's launcher.
    const QString version = root + QStringLiteral("/1.0");
    support::writeFile(version + QStringLiteral("/Zindle.exe"), "new launcher");
    support::writeFile(root + QStringLiteral("/Zindle.exe"), "old launcher");
    ASSERT_TRUE(makeReadOnly(root + QStringLiteral("/Zindle.exe")));
    EXPECT_EQ(placeLauncher(version, root), LauncherPlacement::Replaced);
    EXPECT_EQ(support::readFile(root + QStringLiteral("/Zindle.exe")), QByteArray("new launcher"));
    EXPECT_FALSE(exists(root + QStringLiteral("/Zindle.exe.pending")));

    // A staged file over an installed one.
    support::writeFile(version + QStringLiteral("/client.dll"), "old module");
    ASSERT_TRUE(makeReadOnly(version + QStringLiteral("/client.dll")));
    QBuffer archive;
    archive.setData(makeHandMadeArchive({{QStringLiteral("client.dll"), "new module"}}));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    EXPECT_TRUE(extractArchive(&archive, version));
    EXPECT_EQ(support::readFile(version + QStringLiteral("/client.dll")), QByteArray("new module"));
}
#endif

// The files among paths whose data the host still holds only in its page cache (dirty or under
// writeback): what a power loss now would take away. Wine's file cache is the host's, so the host
// answers (unflushed_pages.py, cachestat(2)). False when the host cannot tell.
bool findUnflushed(const QStringList &paths, QStringList *unflushed)
{
    // The list and the report live beside the test program, under a plain ASCII path, which a
    // host program's command line carries whatever the locale.
    const QString stem =
        support::binDirectory() + QStringLiteral("/unflushed-%1").arg(::GetCurrentProcessId());
    QByteArray listing;
    for (const QString &path : paths)
        listing += support::hostPathOf(path).toUtf8() + '\n';
    const QString report = stem + QStringLiteral(".report");
    QFile::remove(report);
    if (!support::writeFile(stem + QStringLiteral(".list"), listing))
        return false;
    support::runCommand(QStringLiteral("Z:\\usr\\bin\\python3 \"%1\" \"%2\" \"%3\"")
                            .arg(QStringLiteral(UNFLUSHED_PAGES_SCRIPT),
                                 support::hostPathOf(stem + QStringLiteral(".list")),
                                 support::hostPathOf(report)));
    if (!support::waitForFile(report, 60000))
        return false;
    const QList<QByteArray> lines = support::readFile(report).trimmed().split('\n');
    QFile::remove(report);
    QFile::remove(stem + QStringLiteral(".list"));
    if (lines.value(0) == "unsupported")
        return false;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3 || fields.at(0) != "0" || fields.at(1) != "0")
            unflushed->append(QString::fromUtf8(line));
    }
    return true;
}

// Data that cannot come out of a cache of a few kilobytes: different in every file.
QByteArray fileData(int seed)
{
    QByteArray data(256 * 1024, '\0');
    quint32 state = 2463534242u + quint32(seed);
    for (char &byte : data) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = char(state);
    }
    return data;
}

TEST(DurableFiles, ExtractedFilesAndThePlacedLauncherAreOnTheDiskBeforeTheyCount)
{
    const QString root = support::freshFolder(QStringLiteral("durable"));
    const QString version = root + QStringLiteral("/1.0");
    // One file replaces an installed one (it is staged and moved), the others are new.
    ASSERT_TRUE(support::writeFile(version + QStringLiteral("/replaced.dll"), "the old module"));
    QList<HandMadeEntry> entries;
    QStringList written;
    for (const QString &name : {QStringLiteral("replaced.dll"), QStringLiteral("client.dll"),
                                QStringLiteral("数据/深/data.bin"), QStringLiteral("Zindle.exe")}) {
        entries.append({name, fileData(entries.size())});
        written.append(version + QLatin1Char('/') + name);
    }
    QBuffer archive;
    archive.setData(makeHandMadeArchive(entries));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    ASSERT_TRUE(extractArchive(&archive, version));
    // The launcher copy placed in the root from the version just extracted.
    ASSERT_EQ(placeLauncher(version, root), LauncherPlacement::Replaced);
    written.append(root + QStringLiteral("/Zindle.exe"));

    QStringList unflushed;
    if (!findUnflushed(written, &unflushed))
        GTEST_SKIP() << "the host cannot tell which pages are still unwritten (no cachestat)";
    EXPECT_TRUE(unflushed.isEmpty()) << "dirty and writeback pages, path:\n"
                                     << unflushed.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(support::readFile(root + QStringLiteral("/Zindle.exe")), entries.last().data);
}

} // namespace
