// The install, update and uninstall flows: which root, which observer, which
// engine steps.
#include "app/setup_flows.h"

#include "app/setup_app.h"
#include "engine/install_engine.h"
#include "net/connectivity.h"
#include "platform/locations.h"

#include <QFileInfo>

namespace {

// A step that failed without a failure report of its own leaves a status line
// that explains it, so that the end of the run (exit code -102) can show it.
void explainFailure(SetupApp &app, int32_t stage, const QString &text, float progress)
{
    if (!app.failureReported())
        app.notify(stage, 0, text, progress);
}

} // namespace

bool checkNetwork(SetupApp &app)
{
    app.notify(0, 0, QStringLiteral("正在检查网络"), 0.01f);
    if (checkConnective() == -1) {
        app.notify(0, -1, QStringLiteral("无可用网络，请检查网络设置。"), 0.01f);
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
        app.notify(0, SetupAlreadyInstalled, QString(), 0.01f);
        return false;
    }
    const QString root = app.silent() ? executableDirectory() : app.installPathText();
    InstallEngine engine(root, &app);
    if (!checkNetwork(app))
        return false;
    if (!engine.checkForUpdates(true)) {
        // Reached without a report when the version list names no version.
        explainFailure(app, 1, QStringLiteral("检查版本失败"), 0.02f);
        return false;
    }
    if (!engine.installBest(false))
        return false; // a package that failed to install left "%1 安装失败" as the
                      // status
    if (!engine.registerWithSystem(-1))
        return false;
    if (!engine.createDesktopShortcut()) {
        explainFailure(app, 0, QStringLiteral("创建桌面快捷方式失败"), 0.99f);
        return false;
    }
    return true;
}

bool updateFlow(SetupApp &app)
{
    InstallEngine engine(executableDirectory());
    if (checkNetwork(app)) {
        if (engine.checkForUpdates(false) && engine.installBest(true) &&
            engine.registerWithSystem(InstallEngine::RegisterDisplayVersion) && engine.removeStaleVersions())
            engine.createDesktopShortcut();
    }
    return true;
}

bool uninstallFlow(SetupApp &app)
{
    InstallEngine engine(executableDirectory(), &app);
    return engine.uninstall();
}
