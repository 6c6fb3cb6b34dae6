// Zindle.exe "replace" and "createDirectory" as a black box on real files under a folder with a
// blank and Chinese characters, a probe holding files open or reporting that it was started, and
// the self-update hand-over through a temporary copy.
#include "app/file_verbs.h"
#include "app/users_full_control_win.h"

#include "platform/handles.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/processes.h"

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

using namespace Zindle;

using namespace support;

namespace {

struct LocalMemoryTraits
{
    using Handle = HLOCAL;
    static Handle invalid() { return nullptr; }
    static bool isValid(Handle h) { return h != nullptr; }
    static void close(Handle h) { ::LocalFree(h); }
};
// Memory the security functions allocated with LocalAlloc; LocalFree on destruction.
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The command line that runs Zindle.exe with the arguments, built the way the system builds it.
QString zindleCommand(const QStringList &arguments)
{
    return buildCommandLine(native(builtFile(QStringLiteral("Zindle.exe"))), arguments);
}

// Runs Zindle.exe with the arguments.
int zindle(const QStringList &arguments, const QString &currentDirectory = QString())
{
    return startCommand(zindleCommand(arguments), currentDirectory).wait();
}

// Runs Zindle.exe like zindle() in a job and waits until it and everything it started have ended;
// *started says how many processes it started, directly or not (-1 when the job could not tell).
// A follow-up is started before Zindle.exe ends, so once the job is empty the count is final.
int zindleCountingStarts(const QStringList &arguments, int *started)
{
    int processes = -1;
    const int code = runCommandAndDescendants(zindleCommand(arguments), &processes);
    *started = processes < 0 ? -1 : processes - 1;
    return code;
}

class ReplaceVerb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = freshFolder(QStringLiteral("replace"));
        target = root + QStringLiteral("/目标 文件.dll");
        source = root + QStringLiteral("/来源 文件.dll");
        marker = root + QStringLiteral("/已启动 标记.txt");
        writeFile(target, "old");
        writeFile(source, "new");
    }

    // The follow-up command: the probe writes its further arguments into the marker file.
    QStringList followUp(const QStringList &extra = {}) const
    {
        return QStringList{QStringLiteral("--"), native(builtFile(QStringLiteral("zindle_probe.exe"))),
                           QStringLiteral("touch"), native(marker)} +
               extra;
    }
    // The probe moves the finished marker into place once it runs.
    bool followUpStarted() const { return waitForFile(marker, 60000); }
    // started: what zindleCountingStarts() counted for the run that must not start the follow-up.
    void expectFollowUpNotStarted(int started) const
    {
        EXPECT_EQ(started, 0) << "the follow-up is not started";
        EXPECT_FALSE(QFileInfo::exists(marker));
    }
    void expectReplaced() const
    {
        EXPECT_EQ(readFile(target), QByteArray("new"));
        EXPECT_FALSE(QFileInfo::exists(source));
    }
    void expectUntouched() const
    {
        EXPECT_EQ(readFile(target), QByteArray("old"));
        EXPECT_EQ(readFile(source), QByteArray("new"));
    }

    QString root;
    QString target;
    QString source;
    QString marker;
};

TEST_F(ReplaceVerb, MovesTheSourceOntoTheTargetAndStartsTheCommand)
{
    EXPECT_EQ(zindle(QStringList{QStringLiteral("replace"), native(target), source, QStringLiteral("5"),
                                 QStringLiteral("1")} +
                     followUp({QStringLiteral("a"), QStringLiteral("b c")})),
              1);
    expectReplaced();
    ASSERT_TRUE(followUpStarted());
    EXPECT_EQ(QString::fromUtf8(readFile(marker)), QStringLiteral("a\nb c"));
}

TEST_F(ReplaceVerb, MovesOntoAMissingTargetAndEndsWithMinusOneWithoutSeparator)
{
    QFile::remove(target);
    EXPECT_EQ(
        zindle({QStringLiteral("replace"), target, native(source), QStringLiteral("5"), QStringLiteral("1")}),
        -1);
    expectReplaced();
}

TEST_F(ReplaceVerb, RetriesWhileAnotherProcessHoldsTheTarget)
{
    const QString report = root + QStringLiteral("/holder.txt");
    const ChildProcess holder =
        startProgram(builtFile(QStringLiteral("zindle_probe.exe")),
                     {QStringLiteral("hold"), native(target), QStringLiteral("1500"), native(report)});
    ASSERT_TRUE(waitForFile(report));
    ASSERT_TRUE(holder.isRunning());
    EXPECT_EQ(zindle(QStringList{QStringLiteral("replace"), native(target), native(source),
                                 QStringLiteral("60"), QStringLiteral("0")} +
                     followUp()),
              1);
    EXPECT_EQ(holder.wait(), 0);
    expectReplaced();
    EXPECT_TRUE(followUpStarted());
}

TEST_F(ReplaceVerb, GivesUpAfterItsTriesAndStopsOnContinueFlagZero)
{
    const QString report = root + QStringLiteral("/holder.txt");
    ChildProcess holder =
        startProgram(builtFile(QStringLiteral("zindle_probe.exe")),
                     {QStringLiteral("hold"), native(target), QStringLiteral("60000"), native(report)});
    ASSERT_TRUE(waitForFile(report));
    const QString second = root + QStringLiteral("/second.txt");
    writeFile(second, "second");
    int started = -1;
    EXPECT_EQ(zindleCountingStarts(QStringList{QStringLiteral("replace"), native(target), native(source),
                                               QStringLiteral("2"), QStringLiteral("0"), second, DeleteMarker,
                                               QStringLiteral("5"), QStringLiteral("1")} +
                                       followUp(),
                                   &started),
              -1);
    EXPECT_TRUE(holder.isRunning()) << "the holder must outlast the attempts";
    EXPECT_TRUE(QFileInfo::exists(second)) << "the group after a failed '0' group is not run";
    expectFollowUpNotStarted(started);
    holder.end();
    expectUntouched();
}

TEST_F(ReplaceVerb, AFolderNeverReplacesAnExistingFile)
{
    QFile::remove(source);
    QDir().mkpath(source + QStringLiteral("/内容"));
    EXPECT_EQ(zindle({QStringLiteral("replace"), native(target), native(source), QStringLiteral("2"),
                      QStringLiteral("0")}),
              -1);
    EXPECT_EQ(readFile(target), QByteArray("old"));
    EXPECT_TRUE(QFileInfo(source + QStringLiteral("/内容")).isDir());
}

TEST_F(ReplaceVerb, DeleteMarkerRemovesDirectoriesWithContentsAndFiles)
{
    const QString directory = root + QStringLiteral("/旧 版本");
    QDir().mkpath(directory + QStringLiteral("/子 目录/更深"));
    writeFile(directory + QStringLiteral("/a.txt"), "a");
    writeFile(directory + QStringLiteral("/子 目录/更深/b.txt"), "b");
    EXPECT_EQ(zindle(QStringList{QStringLiteral("replace"), native(directory), DeleteMarker,
                                 QStringLiteral("5"), QStringLiteral("0"), target, DeleteMarker,
                                 QStringLiteral("5"), QStringLiteral("0")} +
                     followUp()),
              1);
    EXPECT_FALSE(QFileInfo::exists(directory));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo::exists(source));
    EXPECT_TRUE(followUpStarted());
}

TEST_F(ReplaceVerb, EmptyFolderMarkerRemovesAFolderOnlyWhileItIsEmpty)
{
    const QString empty = root + QStringLiteral("/空 目录");
    const QString holding = root + QStringLiteral("/下载");
    QDir().mkpath(empty);
    writeFile(holding + QStringLiteral("/刚 下载.zip"), "a download");
    EXPECT_EQ(zindle(QStringList{QStringLiteral("replace"), native(empty), RemoveEmptyMarker,
                                 QStringLiteral("1"), QStringLiteral("0")} +
                     followUp()),
              1);
    EXPECT_FALSE(QFileInfo::exists(empty));
    EXPECT_TRUE(followUpStarted());
    QFile::remove(marker);

    int started = -1;
    EXPECT_EQ(zindleCountingStarts(QStringList{QStringLiteral("replace"), native(holding), RemoveEmptyMarker,
                                               QStringLiteral("2"), QStringLiteral("0")} +
                                       followUp(),
                                   &started),
              -1)
        << "a folder that is not empty fails the group";
    EXPECT_EQ(readFile(holding + QStringLiteral("/刚 下载.zip")), QByteArray("a download"));
    expectFollowUpNotStarted(started);
}

TEST_F(ReplaceVerb, FailedGroupStopsOnlyWithContinueFlagZero)
{
    const QString missing = root + QStringLiteral("/不存在");
    int started = -1;
    EXPECT_EQ(zindleCountingStarts(QStringList{QStringLiteral("replace"), missing, DeleteMarker,
                                               QStringLiteral("2"), QStringLiteral("0"), target, source,
                                               QStringLiteral("5"), QStringLiteral("1")} +
                                       followUp(),
                                   &started),
              -1);
    expectUntouched();
    expectFollowUpNotStarted(started);

    EXPECT_EQ(zindle(QStringList{QStringLiteral("replace"), missing, DeleteMarker, QStringLiteral("2"),
                                 QString(), target, source, QStringLiteral("5"), QStringLiteral("1")} +
                     followUp()),
              1)
        << "an empty continue flag lets the next group run";
    expectReplaced();
    EXPECT_TRUE(followUpStarted());
}

TEST_F(ReplaceVerb, TriesThatAreNotAPositiveNumberMakeNoAttempt)
{
    for (const QString &tries : {QStringLiteral("x"), QStringLiteral("0"), QStringLiteral("-3"), QString()}) {
        EXPECT_EQ(zindle({QStringLiteral("replace"), target, source, tries, QStringLiteral("0")}), -1)
            << tries.toStdString();
        expectUntouched();
    }
    EXPECT_EQ(zindle({QStringLiteral("replace"), target, source, QStringLiteral(" 3 "), QStringLiteral("0")}),
              -1);
    expectReplaced();
}

TEST(ReplaceTries, ReadsADecimalCountWithWhiteSpaceAround)
{
    const struct
    {
        const char *text;
        int tries;
    } cases[] = {{"5", 5}, {"10", 10}, {" 3 ", 3}, {"\t7\n", 7}, {"x", 0}, {"5x", 0},
                 {"0", 0}, {"-2", 0},  {"", 0},    {"0x10", 0},  {"٣", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(replaceTries(QString::fromUtf8(c.text)), c.tries) << c.text;
}

TEST_F(ReplaceVerb, SeparatorInAGroupsFirstPlaceEndsTheGroups)
{
    // The arguments after "--" are never read as a group: here they form the command to start.
    EXPECT_EQ(
        zindle(QStringList{QStringLiteral("replace")} + followUp({target, source, QStringLiteral("5")})), 1);
    expectUntouched();
    ASSERT_TRUE(followUpStarted());
    EXPECT_EQ(QString::fromUtf8(readFile(marker)),
              QStringList({target, source, QStringLiteral("5")}).join('\n'));

    // Whatever follows the groups is reached only as a command: this one cannot start.
    EXPECT_EQ(zindle({QStringLiteral("replace"), QStringLiteral("--"), target, source, QStringLiteral("5"),
                      QStringLiteral("1")}),
              0);
    expectUntouched();
}

TEST_F(ReplaceVerb, SeparatorInsideAQuotedPathIsPartOfThePath)
{
    const QString folder = root + QStringLiteral("/x -- y");
    QDir().mkpath(folder);
    const QString inner = folder + QStringLiteral("/目标.dll");
    EXPECT_EQ(zindle({QStringLiteral("replace"), native(inner), native(source), QStringLiteral("5"),
                      QStringLiteral("1")}),
              -1);
    EXPECT_EQ(readFile(inner), QByteArray("new"));
}

// The DACL entry that grants BUILTIN\Users access, if any.
struct UsersEntry
{
    bool found = false;
    DWORD mask = 0;
    BYTE flags = 0;
};

// The entry for BUILTIN\Users in a DACL, if any.
UsersEntry usersEntryIn(PACL dacl)
{
    UsersEntry result;
    BYTE users[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof users;
    ::CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size);
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        if (!::GetAce(dacl, i, &ace))
            continue;
        const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
            !::EqualSid(const_cast<DWORD *>(&allowed->SidStart), users))
            continue;
        return {true, allowed->Mask, allowed->Header.AceFlags};
    }
    return result;
}

UsersEntry usersEntry(const QString &path)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(native(path).toStdWString().c_str(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                &descriptor) != ERROR_SUCCESS)
        return UsersEntry();
    const UniqueLocalMemory owner(descriptor);
    return usersEntryIn(dacl);
}

QString securityText(const QString &path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(native(path).toStdWString().c_str(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                                &descriptor) != ERROR_SUCCESS)
        return QStringLiteral("unreadable");
    const UniqueLocalMemory owner(descriptor);
    LPWSTR text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                DACL_SECURITY_INFORMATION, &text, nullptr))
        return QString();
    const UniqueLocalMemory textOwner(text);
    return QString::fromWCharArray(text);
}

// Whether this system keeps a directory's security descriptor at all: a directory created with
// an explicit DACL for BUILTIN\Users (built here, independently of the verb) is read back. Some
// Wine builds keep no descriptors on disk (no extended attribute support) and invent one from
// the Unix mode bits instead.
bool descriptorsPersist()
{
    static const bool persist = [] {
        BYTE users[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof users;
        if (!::CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size))
            return false;
        const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + size;
        std::vector<BYTE> aclBytes(aclSize);
        PACL acl = reinterpret_cast<PACL>(aclBytes.data());
        SECURITY_DESCRIPTOR descriptor;
        if (!::InitializeAcl(acl, aclSize, ACL_REVISION) ||
            !::AddAccessAllowedAceEx(acl, ACL_REVISION, CONTAINER_INHERIT_ACE, GENERIC_ALL, users) ||
            !::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE))
            return false;
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
        const QString probe = freshFolder(QStringLiteral("descriptor-probe")) + QStringLiteral("/probe");
        if (!::CreateDirectoryW(native(probe).toStdWString().c_str(), &attributes))
            return false;
        return usersEntry(probe).found;
    }();
    return persist;
}

void expectFullControlForUsers(const QString &path)
{
    if (!descriptorsPersist())
        GTEST_SKIP() << "this system keeps no security descriptors for directories, so the entry for "
                        "BUILTIN\\Users cannot be read back";
    const UsersEntry entry = usersEntry(path);
    ASSERT_TRUE(entry.found) << path.toStdString();
    EXPECT_TRUE(entry.mask == 0x1F01FF || entry.mask == 0x1FFFFF) << std::hex << entry.mask;
    EXPECT_EQ(entry.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(entry.flags & (INHERIT_ONLY_ACE | INHERITED_ACE), 0);
}

// The descriptor the verb creates directories with, in process: whatever the system then keeps
// of it on disk, this is what it is asked to apply.
TEST(UsersFullControlDescriptor, GrantsUsersFullControlInheritedByEverythingBelow)
{
    UsersFullControl security;
    SECURITY_ATTRIBUTES *attributes = security.attributes();
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes->nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_FALSE(attributes->bInheritHandle);
    BOOL present = FALSE;
    BOOL defaulted = TRUE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 1);
    const UsersEntry entry = usersEntryIn(dacl);
    ASSERT_TRUE(entry.found);
    EXPECT_EQ(entry.mask, 0x1FFFFFu);
    EXPECT_EQ(entry.flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
}

// What the verb asks the system for, level by level: this system may keep no descriptor on disk,
// so the creator records the security attributes each new level was created with.
TEST(CreateDirectoryVerb, AsksForTheUsersDescriptorOnTheTopmostNewLevelOnly)
{
    struct Level
    {
        QString path;
        bool withSecurity = false;
        bool daclPresent = false;
        DWORD aceCount = 0;
        UsersEntry users;
    };
    std::vector<Level> levels;
    const auto record = [&levels](const QString &path, SECURITY_ATTRIBUTES *security) {
        Level level;
        level.path = path;
        level.withSecurity = security != nullptr;
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        if (security &&
            ::GetSecurityDescriptorDacl(security->lpSecurityDescriptor, &present, &dacl, &defaulted)) {
            level.daclPresent = present && dacl;
            level.aceCount = dacl ? dacl->AceCount : 0;
            level.users = usersEntryIn(dacl);
        }
        levels.push_back(level);
        return createDirectoryLevel(path, security);
    };

    const QString root = freshFolder(QStringLiteral("createDirectory-levels"));
    const QString existing = root + QStringLiteral("/已有");
    QDir().mkpath(existing);
    const QString top = existing + QStringLiteral("/共享 目录");
    const QString deepest = top + QStringLiteral("/中间/最下");
    createSharedDirectories({native(deepest)}, record);

    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0].path, top);
    EXPECT_EQ(levels[1].path, top + QStringLiteral("/中间"));
    EXPECT_EQ(levels[2].path, deepest);
    EXPECT_TRUE(levels[0].withSecurity) << "the topmost new level";
    EXPECT_TRUE(levels[0].daclPresent);
    EXPECT_EQ(levels[0].aceCount, 1u);
    EXPECT_TRUE(levels[0].users.found);
    EXPECT_EQ(levels[0].users.mask, 0x1FFFFFu);
    EXPECT_EQ(levels[0].users.flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_FALSE(levels[1].withSecurity) << "inherits from the topmost";
    EXPECT_FALSE(levels[2].withSecurity) << "inherits from the topmost";
    EXPECT_TRUE(QFileInfo(deepest).isDir());

    // Nothing missing: nothing created.
    levels.clear();
    createSharedDirectories({native(deepest), native(existing)}, record);
    EXPECT_TRUE(levels.empty());
}

TEST(CreateDirectoryVerb, CreatesMissingLevelsTheTopmostWithAFullControlEntryForUsers)
{
    const QString root = freshFolder(QStringLiteral("createDirectory"));
    const QString upper = root + QStringLiteral("/共享 目录");
    const QString lower = upper + QStringLiteral("/下层");
    EXPECT_EQ(zindle({QStringLiteral("createDirectory"), lower}), 0);
    ASSERT_TRUE(QFileInfo(lower).isDir());
    expectFullControlForUsers(upper);
    const UsersEntry inherited = usersEntry(lower);
    if (inherited.found) { // the lower level carries the entry only by inheritance
        EXPECT_NE(inherited.flags & INHERITED_ACE, 0);
    }
}

TEST(CreateDirectoryVerb, TakesRelativePathsAgainstTheCurrentDirectoryAndSeveralDirectories)
{
    const QString root = freshFolder(QStringLiteral("createDirectory-relative"));
    const QString absolute = native(root + QStringLiteral("/绝对 路径/a/b"));
    EXPECT_EQ(zindle({QStringLiteral("createDirectory"), QStringLiteral("相对 路径/x"), absolute}, root), 0);
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/相对 路径/x")).isDir());
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/绝对 路径/a/b")).isDir());
    expectFullControlForUsers(root + QStringLiteral("/相对 路径"));
    expectFullControlForUsers(root + QStringLiteral("/绝对 路径"));
}

TEST(CreateDirectoryVerb, LeavesExistingDirectoriesAloneAndIgnoresFailures)
{
    const QString root = freshFolder(QStringLiteral("createDirectory-existing"));
    const QString existing = root + QStringLiteral("/已有 目录");
    QDir().mkpath(existing);
    const QString before = securityText(existing);
    EXPECT_EQ(zindle({QStringLiteral("createDirectory"), existing}), 0);
    EXPECT_EQ(securityText(existing), before);

    const QString file = root + QStringLiteral("/文件.txt");
    writeFile(file, "x");
    EXPECT_EQ(zindle({QStringLiteral("createDirectory"), file + QStringLiteral("/sub")}), 0);
    EXPECT_TRUE(QFileInfo(file).isFile());
    EXPECT_EQ(readFile(file), QByteArray("x"));
}

TEST(SelfUpdateHandoff, SwapsInThePendingCopyAndStartsItAgain)
{
    // The installed launcher as it is, and marked read-only by a user or a tool: Windows refuses
    // to move a file over a read-only one, which the test build imitates while
    // ZINDLE_FAULT_REFUSE is "read-only-target" (the temporary copy inherits it), and Wine, like
    // Windows, refuses to open a read-only file for deletion on close (the temporary copy's own).
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only launcher" : "writable launcher");
        const QString root = freshFolder(QStringLiteral("handoff"));
        const QString temp = root + QStringLiteral("/临时 文件");
        QDir().mkpath(temp);
        const QString installed = root + QStringLiteral("/Zindle.exe");
        ASSERT_TRUE(QFile::copy(builtFile(QStringLiteral("handoff_probe.exe")), installed));
        ASSERT_TRUE(QFile::copy(builtFile(QStringLiteral("zindle_probe.exe")),
                                installed + QStringLiteral(".pending")));
        if (readOnly) {
            ASSERT_TRUE(
                ::SetFileAttributesW(native(installed).toStdWString().c_str(), FILE_ATTRIBUTE_READONLY));
        }

        const QString savedTmp = qEnvironmentVariable("TMP");
        ::SetEnvironmentVariableW(L"TMP", native(temp).toStdWString().c_str());
        if (readOnly)
            ::SetEnvironmentVariableW(L"ZINDLE_FAULT_REFUSE", L"read-only-target");
        const int code = runProgram(installed, {QStringLiteral("handoff")});
        ::SetEnvironmentVariableW(L"ZINDLE_FAULT_REFUSE", nullptr);
        ::SetEnvironmentVariableW(L"TMP", savedTmp.toStdWString().c_str());
        EXPECT_EQ(code, 0);

        // The restarted executable is the former pending copy, which reports its start.
        ASSERT_TRUE(waitForFile(installed + QStringLiteral(".started"), 60000));
        EXPECT_FALSE(QFileInfo::exists(installed + QStringLiteral(".pending")));
        EXPECT_EQ(readFile(installed), readFile(builtFile(QStringLiteral("zindle_probe.exe"))));
        const QStringList report =
            QString::fromUtf8(readFile(installed + QStringLiteral(".started"))).split('\n');
        EXPECT_EQ(report.value(1).toLower(), installed.toLower());

        // Once the temporary copy has ended, nothing is left in the temporary folder.
        const DWORD start = ::GetTickCount();
        while (!QDir(temp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty() &&
               ::GetTickCount() - start < 30000)
            ::Sleep(50);
        EXPECT_TRUE(QDir(temp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
}

// A link inside a folder that the delete marker removes goes as a link; what it points to stays.
TEST(ReplaceVerbLinks, TheDeleteMarkerRemovesALinkButNotWhatItPointsTo)
{
    const QString base = support::freshFolder(QStringLiteral("replace link"));
    const QString photos = base + QStringLiteral("/用户 的 照片");
    support::writeFile(photos + QStringLiteral("/photo.jpg"), "a photo");
    const QStringList before = support::treeOf(photos);
    const QString root = base + QStringLiteral("/root");
    support::writeFile(root + QStringLiteral("/1.0/client.dll"), "module");
    ASSERT_TRUE(support::makeFolderLink(root + QStringLiteral("/1.0/photos"), photos));

    runReplace({QStringLiteral("Zindle.exe"), QStringLiteral("replace"), QDir::toNativeSeparators(root),
                DeleteMarker, QStringLiteral("1"), QStringLiteral("0")},
               QString());
    EXPECT_EQ(support::treeOf(photos), before);
    EXPECT_EQ(support::readFile(photos + QStringLiteral("/photo.jpg")), QByteArray("a photo"));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/1.0/client.dll")));
}

#ifdef ZINDLE_FAULT_STEPS
// The hand-over and the delete marker on a launcher that a user or a tool marked read-only.
// Windows refuses to move a file over a read-only one, which the test build imitates while
// ZINDLE_FAULT_REFUSE is "read-only-target" (Wine lets such a move through); Wine refuses to
// delete a read-only file as Windows does.
TEST(ReplaceVerbReadOnly, TheHandOverAndTheDeleteMarkerGetPastAReadOnlyLauncher)
{
    const QString root = freshFolder(QStringLiteral("replace read-only"));
    const QString launcher = root + QStringLiteral("/Zindle.exe");
    const QString pending = launcher + QStringLiteral(".pending");
    writeFile(launcher, "old launcher");
    writeFile(pending, "new launcher");
    ASSERT_TRUE(::SetFileAttributesW(native(launcher).toStdWString().c_str(), FILE_ATTRIBUTE_READONLY));

    ::SetEnvironmentVariableW(L"ZINDLE_FAULT_REFUSE", L"read-only-target");
    const int handOver =
        runReplace({QStringLiteral("Zindle.exe"), QStringLiteral("replace"), native(launcher),
                    native(pending), QStringLiteral("1"), QStringLiteral("0")},
                   QString());
    ::SetEnvironmentVariableW(L"ZINDLE_FAULT_REFUSE", nullptr);
    EXPECT_EQ(handOver, -1) << "no follow-up command: -1 after a successful group";
    EXPECT_EQ(readFile(launcher), QByteArray("new launcher"));
    EXPECT_FALSE(QFileInfo::exists(pending));

    ASSERT_TRUE(::SetFileAttributesW(native(launcher).toStdWString().c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(runReplace({QStringLiteral("Zindle.exe"), QStringLiteral("replace"), native(launcher),
                          DeleteMarker, QStringLiteral("1"), QStringLiteral("0")},
                         QString()),
              -1);
    EXPECT_FALSE(QFileInfo::exists(launcher));
}
#endif

} // namespace
