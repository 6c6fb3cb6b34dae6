// The install, update and uninstall flows: which root, which observer, which
// engine steps.
#include "app/setup_flows.h"

#include "app/setup_app.h"
#include "engine/install_engine.h"
#include "net/connectivity.h"
#include "platform/fault_steps.h"
#include "platform/locations.h"

#include <QDir>
#include <QFileInfo>

namespace Zindle {

namespace {

// A step that failed without a failure report of its own leaves a status line
// that explains it, so that the end of the run (exit code -102) can show it.
void explainFailure(SetupApp &app, ReportStage stage, const QString &text, float progress)
{
    if (!app.failureReported())
        app.notify(stage, ReportProgress, text, progress);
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

bool checkNetwork(SetupApp &app)
{
    app.notify(SetupAppStage, ReportProgress, QStringLiteral("正在检查网络"), 0.01f);
    if (checkConnective() == -1) {
        app.notify(SetupAppStage, ReportFailed, QStringLiteral("无可用网络，请检查网络设置。"), 0.01f);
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
        app.notify(SetupAppStage, SetupAlreadyInstalled, QString(), 0.01f);
        return false;
    }
    const QString root = app.silent() ? executableDirectory() : app.chosenInstallPath();
    // A path that is empty or relative would land wherever the current folder happens to be.
    if (!isFullPath(root)) {
        app.notify(VersionCheckStage, ReportRootNotCreated, QStringLiteral("创建安装目录失败"), 0.01f);
        return false;
    }
    InstallEngine engine(root, &app);
    if (!checkNetwork(app))
        return false;
    if (!engine.checkForUpdates(true)) {
        // Reached without a report when the version list names no version.
        explainFailure(app, VersionCheckStage, QStringLiteral("检查版本失败"), 0.02f);
        return false;
    }
    if (!engine.installBest(false))
        return false; // a package that failed to install left "%1 安装失败" as the
                      // status
    if (!engine.registerWithSystem(RegisterEverything))
        return false;
    faultStep("registered");
    if (!engine.createDesktopShortcut()) {
        explainFailure(app, SetupAppStage, QStringLiteral("创建桌面快捷方式失败"), 0.99f);
        return false;
    }
    faultStep("shortcut-created");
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
                faultStep("registered");
                if (engine.removeStaleVersions()) {
                    engine.createDesktopShortcut();
                    faultStep("shortcut-created");
                }
            }
        } else if (engine.selectedVersion()) {
            // Nothing new: the clean-up that an interrupted update may have left undone is
            // still finished once the wanted version is installed.
            ClientVersion wanted = *engine.selectedVersion();
            if (wanted.loadManifest())
                engine.removeStaleVersions();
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
