// Registration with Windows, read back from the real registry and through the Shell's link
// object: the Uninstall entry, the "qe" URL protocol and the desktop shortcut.
#include "engine/install_engine.h"
#include "platform/handles.h"
#include "support/files.h"
#include "support/installations.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <objbase.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

using support::ProtocolKey;
using support::UninstallKey;

// Every test starts on a machine where nothing is registered, and leaves it so.
class RegistrationTest : public ::testing::Test
{
protected:
    // Clearing both keys before and after each test keeps values left by an earlier or failed test
    // from satisfying or spoiling the expectations here.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        support::deleteRegistryTree(UninstallKey);
        support::deleteRegistryTree(ProtocolKey);
    }
    // An installation root whose Zindle.exe exists, so that it can be the registered one.
    static QString installationRoot(const QString &label)
    {
        // freshFolder gives a new path with blanks and Chinese characters, so the registered
        // command line has to quote it; only the existence of Zindle.exe matters, its bytes are
        // just text.
        const QString root = support::freshFolder(label);
        support::writeFile(root + QStringLiteral("/Zindle.exe"), "launcher");
        return root;
    }
};

TEST_F(RegistrationTest, FullRegistrationWritesAllValuesWithAQuotedPath)
{
    const QString root = installationRoot(QStringLiteral("register all"));
    InstallEngine engine(root);
    // The engine reports the launcher path with backslashes, so the expectation converts the
    // root's forward slashes first.
    const QString program = QDir::toNativeSeparators(root + QStringLiteral("/Zindle.exe"));
    EXPECT_EQ(engine.clientExecutablePath(), program);

    EXPECT_TRUE(engine.registerWithSystem(RegisterEverything));

    // expectFullRegistration reads every value back from HKEY_CURRENT_USER, including the quoted
    // program path and display version 1.0.13.
    support::expectFullRegistration(program, QStringLiteral("1.0.13"));
    EXPECT_TRUE(support::registryKeyExists(ProtocolKey));
}

// Each store's writes are checked: one that the system refuses is recorded with its key, and the
// registration goes on as it always did (the run is not failed by it). The refusal is the test
// build's stand-in for a registry that rejects the values (ZINDLE_FAULT_REFUSE).
TEST_F(RegistrationTest, ARefusedStoreIsRecordedAndTheRegistrationGoesOn)
{
    const QString root = installationRoot(QStringLiteral("register refused"));
    {
        InstallEngine engine(root);
        EXPECT_TRUE(engine.registerWithSystem(RegisterEverything));
        EXPECT_FALSE(engine.lastFailure().failed()) << failureName(engine.lastFailure().code);
    }
    // Set only around the one registerWithSystem call and cleared straight after it, before any
    // expectation runs, so the refusal reaches no other engine or test.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"ZINDLE_FAULT_REFUSE", L"registration-write"));
    InstallEngine engine(root);
    const bool registered = engine.registerWithSystem(RegisterEverything);
    ::SetEnvironmentVariableW(L"ZINDLE_FAULT_REFUSE", nullptr);
    // registerWithSystem still returns true: a refused store only sets lastFailure, whose path
    // names the uninstall key, and the values from the first run stay readable in full.
    EXPECT_TRUE(registered);
    EXPECT_EQ(engine.lastFailure().code, Failure::RegistrationNotWritten);
    EXPECT_EQ(engine.lastFailure().path,
              QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\qe"))
        << "the last store that failed";
    support::expectFullRegistration(engine.clientExecutablePath(), QStringLiteral("1.0.13"));
}

TEST_F(RegistrationTest, PathWithoutBlanksIsNotQuoted)
{
    // GetTickCount makes the folder name differ from run to run; QDir::tempPath is used instead of
    // freshFolder because this path must hold no blank.
    const QString root =
        QDir::tempPath() + QStringLiteral("/registration") + QString::number(::GetTickCount());
    // If the temporary folder itself held a blank, the unquoted form could not be tested, so the
    // test stops here.
    ASSERT_FALSE(root.contains(QLatin1Char(' '))) << "the temporary folder itself holds a blank";
    QDir().mkpath(root);
    InstallEngine engine(root);
    // No Zindle.exe is created here; clientExecutablePath still yields the path under root that
    // the registration writes.
    engine.registerWithSystem(InstallEngine::RegisterFlag::UninstallEntry |
                              InstallEngine::RegisterFlag::UrlProtocol);
    const QString program = engine.clientExecutablePath();
    // Without blanks the path is written bare, directly followed by the arguments, both in the
    // uninstall command and in the protocol's open command, which is the key's default value,
    // hence the empty value name.
    EXPECT_EQ(support::registryString(UninstallKey, QStringLiteral("UninstallString")),
              program + QStringLiteral("  uninstall"));
    EXPECT_EQ(support::registryString(ProtocolKey + QStringLiteral("\\shell\\open\\command"), QString()),
              program + QStringLiteral("  %1"));
    // Only the asked-for values are written.
    EXPECT_EQ(support::registryString(UninstallKey, QStringLiteral("DisplayVersion")), QString());
    // Both read back empty because registryString gives an empty string for a missing value.
    EXPECT_EQ(support::registryString(UninstallKey, QStringLiteral("Distributor")), QString());
    // The folder was made by hand, so it is removed by hand.
    QDir(root).removeRecursively();
}

TEST_F(RegistrationTest, UpdatesTouchOnlyTheRegisteredInstallationsVersion)
{
    // Both roots get a Zindle.exe, but only the first is registered; the second engine has to find
    // out that it is not the registered installation.
    const QString registered = installationRoot(QStringLiteral("registered"));
    const QString other = installationRoot(QStringLiteral("other"));
    InstallEngine registeredEngine(registered);
    registeredEngine.registerWithSystem(RegisterEverything);

    // Marks that show whether anything else gets rewritten.
    HKEY opened = nullptr;
    // Three values of the uninstall entry are overwritten with the text mark, so any rewrite by a
    // later call shows as a changed value.
    ASSERT_EQ(
        ::RegOpenKeyExW(HKEY_CURRENT_USER, UninstallKey.toStdWString().c_str(), 0, KEY_SET_VALUE, &opened),
        ERROR_SUCCESS);
    {
        const UniqueRegistryKey key(opened);
        const wchar_t mark[] = L"mark";
        // sizeof(mark) counts the terminating null that REG_SZ data carries: five wide characters,
        // ten bytes.
        for (const wchar_t *name : {L"Publisher", L"DisplayVersion", L"Distributor"})
            ::RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE *>(mark), sizeof(mark));
    }
    // With the protocol key gone, any call that rewrote it would make registryKeyExists true
    // again.
    support::deleteRegistryTree(ProtocolKey);

    struct Case
    {
        const char *label;
        InstallEngine *engine;
        InstallEngine::RegisterFlags flags;
        const char *displayVersion;
        const char *distributor;
    };
    InstallEngine otherEngine(other);
    // The cases run in order against the same registry, so each row expects what the earlier rows
    // left: the other installation changes nothing, the registered one writes its distributor
    // while DisplayVersion keeps mark, then its version 1.0.13 while the distributor stays.
    const Case cases[] = {
        {"other installation, version", &otherEngine, InstallEngine::RegisterFlag::DisplayVersion, "mark",
         "mark"},
        {"other installation, distributor", &otherEngine, InstallEngine::RegisterFlag::Distributor, "mark",
         "mark"},
        {"registered, distributor", &registeredEngine, InstallEngine::RegisterFlag::Distributor, "mark",
         "zururiru"},
        {"registered, version", &registeredEngine, InstallEngine::RegisterFlag::DisplayVersion, "1.0.13",
         "zururiru"},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(c.engine->registerWithSystem(c.flags)) << c.label;
        EXPECT_EQ(support::registryString(UninstallKey, QStringLiteral("DisplayVersion")),
                  QLatin1String(c.displayVersion))
            << c.label;
        EXPECT_EQ(support::registryString(UninstallKey, QStringLiteral("Distributor")),
                  QLatin1String(c.distributor))
            << c.label;
        // Publisher is never among the flags, so it keeps mark in every case.
        EXPECT_EQ(support::registryString(UninstallKey, QStringLiteral("Publisher")), QStringLiteral("mark"))
            << c.label;
        EXPECT_FALSE(support::registryKeyExists(ProtocolKey)) << c.label;
    }
}

// Reads a shortcut file back through the Shell's link object.
struct LinkContents
{
    QString path;
    QString iconPath;
    // Stays -1 when the link cannot be read, since readLink fills the fields only on success.
    int iconIndex = -1;
    QString description;
};

// Needs COM entered on the calling thread, as the shortcut test does with a ComApartment; returns
// false when the link object cannot be made or the file not loaded, and then leaves contents
// untouched.
bool readLink(const QString &file, LinkContents *contents)
{
    ComPointer<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  link.outAsVoid())))
        return false;
    ComPointer<IPersistFile> persist;
    bool ok = SUCCEEDED(link->QueryInterface(IID_IPersistFile, persist.outAsVoid())) &&
              SUCCEEDED(persist->Load(QDir::toNativeSeparators(file).toStdWString().c_str(), STGM_READ));
    if (ok) {
        wchar_t buffer[MAX_PATH] = {};
        // SLGP_RAWPATH returns the stored target without expanding environment variables; the one
        // buffer is reused and overwritten by each getter in turn.
        link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH);
        contents->path = QString::fromWCharArray(buffer);
        int index = -1;
        link->GetIconLocation(buffer, MAX_PATH, &index);
        contents->iconPath = QString::fromWCharArray(buffer);
        contents->iconIndex = index;
        link->GetDescription(buffer, MAX_PATH);
        contents->description = QString::fromWCharArray(buffer);
    }
    return ok;
}

TEST(DesktopShortcut, PointsAtTheLauncherAndIsRewrittenInPlace)
{
    const ComApartment apartment;
    ASSERT_TRUE(apartment.entered());
    const QString root = support::freshFolder(QStringLiteral("shortcut"));
    // A real executable built beside the test is copied in as Zindle.exe, since the shortcut
    // targets it and takes its icon from it.
    support::writeFile(root + QStringLiteral("/Zindle.exe"),
                       support::readFile(support::builtFile(QStringLiteral("module_holder.exe"))));
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString shortcut = desktop + QStringLiteral("/Varorodi(Zindle).lnk");
    // Removing any old shortcut first keeps one left by an earlier run from passing the checks.
    QFile::remove(shortcut);

    InstallEngine engine(root);
    EXPECT_TRUE(engine.createDesktopShortcut());
    LinkContents first;
    ASSERT_TRUE(readLink(shortcut, &first));
    // Compared in lower case, as the Shell may hand back the path in another letter case than the
    // engine built it.
    EXPECT_EQ(first.path.toLower(), engine.clientExecutablePath().toLower());
    EXPECT_EQ(first.iconPath.toLower(), engine.clientExecutablePath().toLower());
    EXPECT_EQ(first.iconIndex, 0);
    EXPECT_EQ(first.description, QStringLiteral("Zindle"));

    // A second call has to overwrite the same file: afterwards exactly one shortcut matching
    // *Zindle*.lnk lies on the desktop, under the same name.
    EXPECT_TRUE(engine.createDesktopShortcut());
    const QStringList links = QDir(desktop).entryList({QStringLiteral("*Zindle*.lnk")}, QDir::Files);
    EXPECT_EQ(links, QStringList{QStringLiteral("Varorodi(Zindle).lnk")});
    QFile::remove(shortcut);
}

} // namespace
