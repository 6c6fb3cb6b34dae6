// Registration with Windows for the current user: the Uninstall entry, which lists the client
// among the installed programs, and the "qe" URL protocol, whose links start the launcher.
#include "engine/install_engine.h"

#include "build_settings.h"
#include "engine/installation_files.h"
#include "net/install_report.h"
#include "platform/endpoints.h"
#include "platform/fault_steps.h"
#include "platform/locations.h"
#include "platform/process.h"
#include "platform/verbs.h"

namespace Zindle {

namespace {

// The setup tool's own version, written when no version has been selected: the same number the
// executable's version resource carries.
const char OwnVersion[] = ZINDLE_VERSION_TEXT;

} // namespace

void InstallEngine::recordStoreResult(QSettings &store, const QString &key)
{
    store.sync();
    if (store.status() == QSettings::NoError && !faultRefused("registration-write"))
        return;
    lastFailure_ = failureAt(Failure::RegistrationNotWritten, key);
    traceFailure("registration", lastFailure_);
}

QString InstallEngine::clientExecutablePath() const
{
    return QDir::toNativeSeparators(root_.absoluteFilePath(LauncherFileName));
}

bool InstallEngine::registerWithSystem(RegisterFlags flags)
{
    const QString program = clientExecutablePath();

    bool writeUninstallEntry = flags.testFlag(RegisterFlag::UninstallEntry);
    // An update of some other installation leaves the entry of the registered one alone.
    if (!writeUninstallEntry && (flags & (RegisterFlag::DisplayVersion | RegisterFlag::Distributor)))
        writeUninstallEntry = registeredProgram() == program;

    // The Uninstall entry's "UninstallString" is what makes an installation count as registered
    // (registeredProgram, and with it the silent install's "already installed" test), so it is
    // the very last value written: a crash anywhere before it leaves an installation that the
    // next install registers in full, never one that is refused with part of its registration.
    if (flags.testFlag(RegisterFlag::UrlProtocol)) {
        ProtocolStore store;
        store.setValue(QStringLiteral("EditFlags"), 2);
        store.setValue(QStringLiteral("URL Protocol"), QLatin1String(""));
        store.setValue(QStringLiteral("shell/."), QStringLiteral("open"));
        store.setValue(QStringLiteral("shell/open/command/."),
                       buildCommandLine(program, {QStringLiteral("%1")}));
        recordStoreResult(store, QStringLiteral("HKCU\\Software\\Classes\\qe"));
    }
    faultStep(FaultStep::Registering);

    if (writeUninstallEntry) {
        InstallationUninstallEntry store;
        if (flags.testFlag(RegisterFlag::UninstallEntry)) {
            store.setValue(QStringLiteral("DisplayIcon"), program);
            store.setValue(QStringLiteral("DisplayName"), QStringLiteral("Zindle"));
            store.setValue(QStringLiteral("NoModify"), 1);
            store.setValue(QStringLiteral("NoRepair"), 1);
            store.setValue(QStringLiteral("Publisher"), QStringLiteral("Quobo Inc."));
            store.setValue(QStringLiteral("URLInfoAbout"), endpoints().website);
        }
        if (flags.testFlag(RegisterFlag::DisplayVersion)) {
            const ClientVersion *selected = selectedVersion();
            store.setValue(DisplayVersionValue,
                           selected ? selected->version() : QString::fromLatin1(OwnVersion));
        }
        if (flags.testFlag(RegisterFlag::Distributor))
            store.setValue(QStringLiteral("Distributor"), DistributorName);
        if (flags.testFlag(RegisterFlag::UninstallEntry))
            store.setValue(UninstallStringValue, buildCommandLine(program, {QLatin1String(UninstallVerb)}));
        recordStoreResult(
            store, QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\qe"));
    }
    // A registration the system refused does not end the run (it never did): the failure is
    // recorded for whoever looks (lastFailure, the trail).
    return true;
}

} // namespace Zindle
