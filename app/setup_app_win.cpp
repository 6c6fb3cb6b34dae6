// The setup application on Win32: the run frame (instance guard, COM apartment,
// hidden window, message loop), the posted tasks, the worker thread, the
// window's events and the end of the run.
#include "app/setup_app.h"

#include "app/setup_flows.h"
#include "net/connectivity.h"
#include "net/install_report.h"
#include "platform/detached_thread.h"
#include "platform/diagnostic_trail.h"
#include "platform/guards.h"
#include "platform/locations.h"
#include "platform/process.h"

#include <objbase.h>

namespace Zindle {

namespace {

const wchar_t RunningClientText[] = L"检测到Zindle正在运行，请退出所有Zindle进程后重试。";

// The page a run of a mode opens with, which the progress page takes the place of.
SetupWindow::Page openingPage(SetupMode mode)
{
    switch (mode) {
    case SetupMode::Install:
        return SetupWindow::Page::Install;
    case SetupMode::Uninstall:
        return SetupWindow::Page::Uninstall;
    case SetupMode::Update:
        break;
    }
    return SetupWindow::Page::None;
}

} // namespace

// ---- Tasks ----

void InitializeTask::run(SetupApp &app)
{
    app.readOptions();
    if (app.visible()) {
        if (app.mode() == SetupMode::Install)
            app.setupWindow().showInstallPage();
        else if (app.mode() == SetupMode::Uninstall)
            app.setupWindow().showUninstallPage();
        return;
    }
    app.postTask(new StartWorkerTask);
}

void StartWorkerTask::run(SetupApp &app)
{
    // A second click, or a click queued before the window was closed: nothing to start.
    if (app.runState() != RunState::Waiting)
        return;
    if (app.visible())
        app.setupWindow().showProgressPage(openingPage(app.mode()));
    app.startWorker();
}

void ReportTask::run(SetupApp &app)
{
    if (code_ == 0) {
        app.showProgress(text_, progress_);
        return;
    }
    // A failure after the outcome was chosen (a second one, or one after success or the close)
    // neither shows a message nor changes the exit code.
    if (!app.chooseOutcome(code_))
        return;
    if (app.mode() == SetupMode::Install && !app.silent())
        app.showMessage(text_);
    app.postTask(new FinishTask);
}

void WorkerDoneTask::run(SetupApp &app)
{
    // A failure with a non-zero report has chosen the outcome already (or, while the report
    // still waits in the queue, will). One without such a report would leave the run waiting:
    // end it here.
    if (!succeeded_ && app.failureReported())
        return;
    if (!app.chooseOutcome(succeeded_ ? int32_t(SetupExitCode::Succeeded)
                                      : int32_t(SetupExitCode::FailedWithoutReport)))
        return;
    if (!succeeded_ && app.mode() == SetupMode::Install && !app.silent())
        app.showMessage(app.lastStatusText());
    app.postTask(new FinishTask);
}

void FinishTask::run(SetupApp &app)
{
    app.endRun();
}

// ---- SetupApp ----

SetupApp::SetupApp(SetupMode mode) : mode_(mode) {}

SetupApp::~SetupApp()
{
    // Normally gone already (destroyWindow on the window thread).
    windowHandle_.store(nullptr);
    window_.reset();
}

bool SetupApp::createWindow()
{
    window_.reset(new LayeredWindow(this));
    windowHandle_.store(window_->handle());
    return window_->handle() != nullptr;
}

void SetupApp::destroyWindow()
{
    const HWND handle = windowHandle_.exchange(nullptr);
    if (handle) {
        // Tasks that arrived after the quit message are deleted, not run.
        MSG message;
        while (::PeekMessageW(&message, handle, WM_USER, WM_USER, PM_REMOVE))
            delete reinterpret_cast<UiTask *>(message.lParam);
    }
    window_.reset();
}

bool SetupApp::postTask(UiTask *task)
{
    const HWND handle = windowHandle_.load();
    if (handle && ::PostMessageW(handle, WM_USER, 0, reinterpret_cast<LPARAM>(task)))
        return true;
    delete task;
    return false;
}

void SetupApp::readOptions()
{
    options_ = parseOptions(processArguments());
}

void SetupApp::startWorker()
{
    // One worker per run, however many start requests were queued, and none once the run has
    // chosen its outcome (the window closed before the queued start ran).
    if (runState_ != RunState::Waiting)
        return;
    runState_ = RunState::Working;
    workerThreadRunning_.store(true);
    std::shared_ptr<SetupApp> self = shared_from_this();
    const bool started = startDetachedThread("worker-thread", [self] {
        self->runWorker();
        self->workerThreadRunning_.store(false);
    });
    if (!started) {
        workerThreadRunning_.store(false);
        reportFailure(this, ReportStage::SetupApp, failureAt(Failure::WorkerNotStarted), 0.0f);
    }
}

bool SetupApp::chooseOutcome(int32_t exitCode)
{
    if (runState_ == RunState::Ending || runState_ == RunState::Ended)
        return false;
    runState_ = RunState::Ending;
    exitCode_ = exitCode;
    return true;
}

bool SetupApp::endRun()
{
    if (runState_ != RunState::Ending)
        return false;
    runState_ = RunState::Ended;
    if (exitCode_ == int32_t(SetupExitCode::Succeeded) && mode_ == SetupMode::Install && options_.launch)
        startProcess(buildCommandLine(registeredProgram(), QStringList()));
    ::PostQuitMessage(exitCode_);
    return true;
}

void SetupApp::runWorker()
{
    ComApartment apartment;
    bool succeeded = false;
    switch (mode_) {
    case SetupMode::Install:
        succeeded = installFlow(*this);
        break;
    case SetupMode::Update:
        succeeded = updateFlow(*this);
        break;
    case SetupMode::Uninstall:
        succeeded = uninstallFlow(*this);
        break;
    }
    sendInstallReport(succeeded, mode_);
    ::Sleep(1000);
    postTask(new WorkerDoneTask(succeeded));
}

void SetupApp::showMessage(const QString &text)
{
    ::MessageBoxW(windowHandle_.load(), reinterpret_cast<const wchar_t *>(text.utf16()), nullptr, MB_OK);
}

void SetupApp::showProgress(const QString &text, float progress)
{
    lastStatusText_ = text;
    setupWindow_.setStatusText(text);
    setupWindow_.setProgress(progress);
}

void SetupApp::created(LayeredWindow *window)
{
    setupWindow_.build(window);
}

void SetupApp::clicked(LayeredWindow *, Element *element)
{
    switch (setupWindow_.handleClick(element)) {
    case SetupWindow::Control::CloseButton:
    case SetupWindow::Control::KeepButton:
        closeRequested(window_.get());
        break;
    case SetupWindow::Control::InstallButton:
        // Read once, here on the window thread; the worker only ever sees this copy.
        if (runState_ == RunState::Waiting)
            chosenInstallPath_ = setupWindow_.installPathText();
        postTask(new StartWorkerTask);
        break;
    case SetupWindow::Control::UninstallButton:
        // The client runs inside a launcher process of this very file: a second
        // process from it means a running client (or another launcher).
        if (countRunningInstances(executableInfo()) < 2)
            postTask(new StartWorkerTask);
        else
            ::MessageBoxW(nullptr, RunningClientText, nullptr, MB_OK);
        break;
    default:
        break;
    }
}

bool SetupApp::timer(LayeredWindow *, UINT_PTR)
{
    return false;
}

bool SetupApp::userMessage(LayeredWindow *, UINT code, WPARAM wParam, LPARAM lParam)
{
    if (code == 0) {
        std::unique_ptr<UiTask> task(reinterpret_cast<UiTask *>(lParam));
        if (task)
            task->run(*this);
        return true;
    }
    if (code == 1)
        return setupWindow_.handlePickerAnswer(wParam, lParam);
    return false;
}

bool SetupApp::closeRequested(LayeredWindow *window)
{
    if (window)
        window->hide();
    if (chooseOutcome(int32_t(SetupExitCode::ClosedByUser)))
        postTask(new FinishTask);
    return true;
}

const ProgressScale &SetupApp::progressScale() const
{
    return progressScaleOf(mode_);
}

void SetupApp::notify(const Report &report)
{
    const QString text = reportText(report);
    int32_t code = 0;
    if (report.isFailure()) {
        const FailureEntry *entry = failureEntry(report.failure.code);
        if (!entry || entry->reach == FailureReach::RecordedOnly)
            return;
        if (entry->reach == FailureReach::EndsRun) {
            code = int32_t(entry->exitCode);
            failureReported_.store(true);
        }
    }
    postTask(new ReportTask(report.stage, code, text, report.progress));
}

// ---- The run ----

int32_t runSetup(SetupMode mode)
{
    OwnedMutex guard = acquireInstanceGuard(QStringLiteral("zindle_install"));
    if (!guard) {
        traceFailure("setup", failureAt(Failure::GuardHeld, QStringLiteral("zindle_install")));
        return int32_t(failureEntry(Failure::GuardHeld)->exitCode);
    }

    int32_t exitCode = int32_t(failureEntry(Failure::WindowNotCreated)->exitCode);
    bool workerStillRunning = false;
    {
        ComApartment apartment;
        std::shared_ptr<SetupApp> app = std::make_shared<SetupApp>(mode);
        if (app->createWindow() && app->postTask(new InitializeTask)) {
            MSG message;
            BOOL got;
            while ((got = ::GetMessageW(&message, nullptr, 0, 0)) > 0) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
            if (got != 0)
                traceFailure("setup", failureAt(Failure::WindowNotCreated, QString(), ::GetLastError()));
            exitCode = got == 0 ? int32_t(message.wParam)
                                : int32_t(failureEntry(Failure::WindowNotCreated)->exitCode);
        } else {
            traceFailure("setup", failureAt(Failure::WindowNotCreated, QString(), ::GetLastError()));
        }
        app->destroyWindow();
        workerStillRunning = app->workerRunning();
    }
    // A losing attempt of the connectivity probe may also still run (a proxy query, a transfer).
    if (workerStillRunning || probeAttemptThreadsRunning() != 0) {
        // The run ended while the work goes on (window closed, failure reported):
        // the worker and its helper threads are abandoned. Ending the process here
        // keeps them from running into the static objects that a normal return
        // would destroy under them.
        guard.reset();
        traceRunEnd(exitCode);
        ::ExitProcess(UINT(exitCode));
    }
    return exitCode;
}

extern "C" int32_t __cdecl installCommand(const wchar_t *)
{
    return runSetup(SetupMode::Install);
}

extern "C" int32_t __cdecl updateCommand(const wchar_t *)
{
    return runSetup(SetupMode::Update);
}

extern "C" int32_t __cdecl uninstallCommand(const wchar_t *)
{
    return runSetup(SetupMode::Uninstall);
}

} // namespace Zindle
