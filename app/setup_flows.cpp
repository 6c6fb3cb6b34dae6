// The install, update and uninstall flows: which root, which observer, which
// engine steps.
#include "app/setup_flows.h"

#include "app/setup_app.h"
#include "engine/install_engine.h"
#include "net/connectivity.h"
#include "platform/diagnostic_trail.h"
#include "platform/endpoints.h"
#include "platform/fault_steps.h"
#include "platform/locations.h"

#include <QDir>
#include <QFileInfo>

namespace Zindle {

namespace {

// A step that failed without a failure report of its own leaves a status line
// that explains it, so that the end of the run (exit code -102) can show it.
// The failure is in the trail already (where it was recorded).
void explainFailure(SetupApp &app, ReportStage stage, const FailureRecord &failure, float progress)
{
    if (!app.failureReported())
        app.notify(failureReport(stage, failure, progress));
}

} // namespace

bool isFullPath(const QString &path)
{
    const QString p = QDir::fromNativeSeparators(path);
    const bool onDrive = p.size() >= 3 && p.at(0).isLetter() && p.at(0).unicode() < 128 &&
                         p.at(1) == QLatin1Char(':') && p.at(2) == QLatin1Char('/');
    const bool onShare = p.size() >= 3 && p.startsWith(QLatin1String("//")) && p.at(2) != QLatin1Char('/');
    return onDrive || onShare;
}

const ProgressScale &progressScaleOf(SetupMode mode)
{
    switch (mode) {
    case SetupMode::Install:
        break;
    case SetupMode::Update:
        return UpdateProgress;
    case SetupMode::Uninstall:
        return UninstallProgress;
    }
    return InstallProgress;
}

bool checkNetwork(SetupApp &app)
{
    const float progress = app.progressScale().networkCheck.start;
    app.notify(progressReport(ReportStage::SetupApp, ReportMessage::CheckingNetwork, progress));
    if (checkConnective() == -1) {
        reportFailure(&app, ReportStage::SetupApp, failureAt(Failure::NoNetwork, endpoints().updateBase),
                      progress);
        return false;
    }
    return true;
}

bool isClientInstalled()
{
    const QString program = registeredProgram();
    if (program.isEmpty() || !QFileInfo::exists(program))
        return false;
    InstallEngine engine(QFileInfo(program).absolutePath());
    return engine.loadCachedVersions();
}

bool installFlow(SetupApp &app)
{
    if (app.silent() && isClientInstalled()) {
        reportFailure(&app, ReportStage::SetupApp, failureAt(Failure::AlreadyInstalled, registeredProgram()),
                      app.progressScale().networkCheck.start);
        return false;
    }
    const QString root = app.silent() ? executableDirectory() : app.chosenInstallPath();
    // A path that is empty or relative would land wherever the current folder happens to be.
    if (!isFullPath(root)) {
        reportFailure(&app, ReportStage::VersionCheck, failureAt(Failure::InstallFolderNotFull, root),
                      app.progressScale().versionCheck.start);
        return false;
    }
    InstallEngine engine(root, &app);
    if (!checkNetwork(app))
        return false;
    if (!engine.checkForUpdates(true)) {
        // Reached without a report when the version list names no version.
        const FailureRecord &failure = engine.lastFailure();
        explainFailure(app, ReportStage::VersionCheck,
                       failure.failed() ? failure : failureAt(Failure::VersionListEmpty),
                       app.progressScale().versionCheck.end());
        return false;
    }
    if (!engine.installBest(false))
        return false; // a version that failed to install left its failure as the status
    if (!engine.registerWithSystem(RegisterEverything))
        return false;
    faultStep(FaultStep::Registered);
    if (!engine.createDesktopShortcut()) {
        const FailureRecord failure = failureAt(Failure::ShortcutNotCreated, engine.clientExecutablePath());
        traceFailure(stageStepName(ReportStage::SetupApp), failure);
        explainFailure(app, ReportStage::SetupApp, failure, app.progressScale().lastStep.start);
        return false;
    }
    faultStep(FaultStep::ShortcutCreated);
    return true;
}

bool updateFlow(SetupApp &app)
{
    InstallEngine engine(executableDirectory());
    if (checkNetwork(app)) {
        if (!engine.checkForUpdates(false))
            return true;
        if (engine.installBest(true)) {
            if (engine.registerWithSystem(InstallEngine::RegisterFlag::DisplayVersion)) {
                faultStep(FaultStep::Registered);
                if (engine.removeStaleVersions()) {
                    engine.createDesktopShortcut();
                    faultStep(FaultStep::ShortcutCreated);
                }
            }
        } else if (engine.selectedVersion()) {
            // Nothing new: what an interrupted update may have left undone is still finished once
            // the wanted version is installed. An update that ended between storing the version's
            // manifest and the registration left the older "DisplayVersion" (shown among the
            // installed programs and sent with every report); it is written again, which changes
            // nothing when it is already right.
            ClientVersion wanted = *engine.selectedVersion();
            if (wanted.loadManifest()) {
                engine.registerWithSystem(InstallEngine::RegisterFlag::DisplayVersion);
                engine.removeStaleVersions();
            }
        }
    }
    return true;
}

bool uninstallFlow(SetupApp &app)
{
    InstallEngine engine(executableDirectory(), &app);
    return engine.uninstall();
}

} // namespace Zindle
