// Locations of the running executable and the per-user folders, same-file checks, and the
// registered installation read back from the Uninstall entry in the registry of the test prefix
// (written here with the plain registry functions, so the stores are checked, not trusted).
#include "platform/locations.h"

#include "support/files.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

using namespace Zindle;

using namespace support;

namespace {

// Relative to a hive; used under both the current-user and the machine hive.
const wchar_t UninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Both results are ignored, so a key that is absent is no error.
void deleteTree(HKEY base, const QString &subkey)
{
    const std::wstring path =
        QString::fromWCharArray(UninstallKey).append(QLatin1Char('\\')).append(subkey).toStdWString();
    ::RegDeleteTreeW(base, path.c_str());
    ::RegDeleteKeyW(base, path.c_str());
}

// Creates the key when missing and writes a REG_SZ value whose byte size counts the closing null:
// "abc" gives (3 + 1) * 2 = 8 bytes. False when either step fails.
bool writeUninstallString(HKEY base, const QString &subkey, const QString &value)
{
    const std::wstring path =
        QString::fromWCharArray(UninstallKey).append(QLatin1Char('\\')).append(subkey).toStdWString();
    HKEY key = nullptr;
    if (::RegCreateKeyExW(base, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // Closes the key on both returns below.
    const UniqueRegistryKey owner(key);
    const std::wstring text = value.toStdWString();
    return ::RegSetValueExW(key, L"UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                            DWORD((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// Every test starts and ends with no "qe" entry in either hive.
class RegisteredProgram : public ::testing::Test
{
protected:
    // Cleaning first keeps entries left by an aborted run out of this test; the program file is
    // written because an entry naming a missing file reads as empty.
    void SetUp() override
    {
        clean();
        root = freshFolder(QStringLiteral("registered"));
        program = QDir::toNativeSeparators(root + QStringLiteral("/Zindle.exe"));
        writeFile(program, "exe");
    }
    void TearDown() override { clean(); }
    // Removes both spellings from both hives, since one test writes "QE" on purpose.
    static void clean()
    {
        for (HKEY base : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            deleteTree(base, QStringLiteral("qe"));
            deleteTree(base, QStringLiteral("QE"));
        }
    }

    QString root;
    QString program; // native path with a blank and Chinese characters
};

// The value is the quoted path, two blanks, then an argument; the reader must give back the path
// without quotes or the rest.
TEST_F(RegisteredProgram, ReadsTheQuotedPathWithItsBlank)
{
    ASSERT_TRUE(writeUninstallString(HKEY_CURRENT_USER, QStringLiteral("qe"),
                                     QLatin1Char('"') + program + QStringLiteral("\"  uninstall")));
    EXPECT_EQ(registeredProgram(), program);
}

// An unquoted path ends at the first blank, so this case needs its own folder without blanks
// instead of `root`.
TEST_F(RegisteredProgram, ReadsAnUnquotedPathWithoutBlanks)
{
    const QString plainRoot =
        QDir::tempPath() + QStringLiteral("/安装测试-") + QString::number(::GetCurrentProcessId());
    QDir().mkpath(plainRoot);
    const QString plain = QDir::toNativeSeparators(plainRoot + QStringLiteral("/Zindle.exe"));
    writeFile(plain, "exe");
    ASSERT_TRUE(
        writeUninstallString(HKEY_CURRENT_USER, QStringLiteral("qe"), plain + QStringLiteral(" uninstall")));
    EXPECT_EQ(registeredProgram(), plain);
    QDir(plainRoot).removeRecursively();
}

// Only a subkey spelled exactly "qe" counts, so this entry yields nothing.
TEST_F(RegisteredProgram, IgnoresASubkeyInAnotherLetterCase)
{
    ASSERT_TRUE(writeUninstallString(HKEY_CURRENT_USER, QStringLiteral("QE"),
                                     QLatin1Char('"') + program + QStringLiteral("\"  uninstall")));
    EXPECT_EQ(registeredProgram(), QString());
}

// With nothing under the current user, the machine hive entry is used.
TEST_F(RegisteredProgram, FallsBackToTheMachineHive)
{
    ASSERT_TRUE(writeUninstallString(HKEY_LOCAL_MACHINE, QStringLiteral("qe"),
                                     QLatin1Char('"') + program + QStringLiteral("\"  uninstall")));
    EXPECT_EQ(registeredProgram(), program);
}

// Three ways to fail, checked in turn: no entry, an empty value, and a quoted path to a file that
// does not exist.
TEST_F(RegisteredProgram, IsEmptyWhenNothingUsableIsRegistered)
{
    EXPECT_EQ(registeredProgram(), QString()) << "no entry";
    ASSERT_TRUE(writeUninstallString(HKEY_CURRENT_USER, QStringLiteral("qe"), QString()));
    EXPECT_EQ(registeredProgram(), QString()) << "empty value";
    const QString missing = QDir::toNativeSeparators(root + QStringLiteral("/gone/Zindle.exe"));
    ASSERT_TRUE(writeUninstallString(HKEY_CURRENT_USER, QStringLiteral("qe"),
                                     QLatin1Char('"') + missing + QStringLiteral("\"  uninstall")));
    EXPECT_EQ(registeredProgram(), QString()) << "file removed by hand";
}

// Each store must land under its key in the current-user hive; the value is read back with the
// plain registry call so the store is not checked by itself.
TEST(Stores, WriteUnderTheCurrentUserKeys)
{
    const struct
    {
        QSettings *store;
        const wchar_t *key;
    } stores[] = {
        {new UninstallStore, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        {new ProtocolStore, L"Software\\Classes\\qe"},
        {new ProductStore, L"Software\\tarvik\\qe"},
    };
    for (const auto &s : stores) {
        s.store->setValue(QStringLiteral("ZindleTestValue"), QStringLiteral("安装"));
        // Flushes the value to the registry before the Win32 read below.
        s.store->sync();
        wchar_t buffer[64] = {};
        // The size is in bytes: 64 wide characters make 128.
        DWORD size = sizeof buffer;
        EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, s.key, L"ZindleTestValue", RRF_RT_REG_SZ, nullptr, buffer,
                                 &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(QString::fromWCharArray(buffer), QStringLiteral("安装"));
        // The test value is removed before the store is deleted.
        s.store->remove(QStringLiteral("ZindleTestValue"));
        delete s.store;
    }
}

TEST(Locations, ExecutableIsThisProgram)
{
    wchar_t buffer[32768];
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, 32768);
    const QString expected = QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(length)));
    // The expected path is the module path with forward slashes, matching how the function gives
    // it.
    EXPECT_EQ(executableInfo().absoluteFilePath(), expected);
    EXPECT_EQ(executableDirectory(), QFileInfo(expected).absolutePath());
    // Pins the file name of this test program.
    EXPECT_EQ(executableInfo().fileName(), QStringLiteral("platform_locations_tests.exe"));
}

TEST(Locations, PerUserFoldersShareTheRoamingFolder)
{
    const QString roaming = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
    ASSERT_FALSE(roaming.isEmpty());
    EXPECT_EQ(dataDirectory(), roaming + QStringLiteral("/tarvik/qe"));
    // Unlike the data folder, the install folder comes with native separators, which the last
    // check confirms.
    EXPECT_EQ(defaultInstallDirectory(),
              QDir::toNativeSeparators(roaming + QStringLiteral("/tarvik/zindle")));
    EXPECT_EQ(InstallFolderSuffix, QStringLiteral("/tarvik/zindle"));
    EXPECT_FALSE(defaultInstallDirectory().contains(QLatin1Char('/')));
}

TEST(Locations, SameFileByPathOrCanonicalPathIgnoringCase)
{
    const QString root = freshFolder(QStringLiteral("samefile"));
    const QString file = root + QStringLiteral("/Zindle.exe");
    writeFile(file, "x");
    QDir().mkpath(root + QStringLiteral("/other"));
    writeFile(root + QStringLiteral("/other/Zindle.exe"), "x");
    // Matches by plain path, by native separators, by letter case, and through "..", which only
    // the canonical path resolves; a same-named file in another folder, two missing files and an
    // empty file info do not match.
    EXPECT_TRUE(denotesSameFile(QFileInfo(file), QFileInfo(file)));
    EXPECT_TRUE(denotesSameFile(QFileInfo(file), QFileInfo(QDir::toNativeSeparators(file))));
    EXPECT_TRUE(denotesSameFile(QFileInfo(file), QFileInfo(file.toUpper())));
    EXPECT_TRUE(denotesSameFile(QFileInfo(file), QFileInfo(root + QStringLiteral("/other/../Zindle.exe"))));
    EXPECT_FALSE(denotesSameFile(QFileInfo(file), QFileInfo(root + QStringLiteral("/other/Zindle.exe"))));
    EXPECT_FALSE(denotesSameFile(QFileInfo(root + QStringLiteral("/a.exe")),
                                 QFileInfo(root + QStringLiteral("/b.exe"))));
    EXPECT_FALSE(denotesSameFile(QFileInfo(file), QFileInfo()));
}

} // namespace
