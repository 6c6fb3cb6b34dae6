// The setup application: one run of the install, update or uninstall mode. The
// main thread owns the setup window and runs its message loop; one worker
// thread runs the mode's flow. Everything the worker and its helper threads
// have to say reaches the window thread as a task posted through the window's
// message queue, and only the window thread changes the window and ends the
// run.
//
// The exit codes of a setup run are listed, with those of every other mode, once in the README
// ("Exit codes").
#pragma once

#include "app/report_texts.h"
#include "net/progress_observer.h"
#include "net/setup_mode.h"
#include "ui/layered_window.h"
#include "ui/setup_window.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>

#include <windows.h>

namespace Zindle {

// The options of a setup run.
struct SetupOptions
{
    bool silent = false;
    bool launch = true;
};

// Applies "--silent", "--no-silent", "--launch" and "--no-launch" from position
// 2 of the argument list on (position 0 is the program, 1 the verb), exact and
// case-sensitive, a later one overriding an earlier one; other arguments are
// ignored. Never fails.
SetupOptions parseOptions(const QStringList &arguments, SetupOptions options = SetupOptions());

class SetupApp;

// A piece of work for the window thread. Whoever posts it gives it up; the
// window thread deletes it right after run returns (or when it can no longer be
// delivered).
class UiTask
{
public:
    virtual ~UiTask() = default;
    virtual void run(SetupApp &app) = 0;
};

// Reads the options, then shows the page of the mode or starts the work at
// once.
class InitializeTask : public UiTask
{
public:
    void run(SetupApp &app) override;
};

// Shows the progress page in a visible run and starts the worker thread.
class StartWorkerTask : public UiTask
{
public:
    void run(SetupApp &app) override;
};

// One report of a flow: progress (code 0) or a failure that ends the run.
class ReportTask : public UiTask
{
public:
    ReportTask(ReportStage stage, int32_t code, const QString &text, float progress)
        : stage_(stage), code_(code), text_(text), progress_(progress)
    {
    }
    void run(SetupApp &app) override;

private:
    ReportStage stage_;
    int32_t code_;
    QString text_;
    float progress_;
};

// The worker's last word: the flow's result.
class WorkerDoneTask : public UiTask
{
public:
    explicit WorkerDoneTask(bool succeeded) : succeeded_(succeeded) {}
    void run(SetupApp &app) override;

private:
    bool succeeded_;
};

// Ends the run with the outcome chosen for it (and starts the installed client after a
// successful install).
class FinishTask : public UiTask
{
public:
    void run(SetupApp &app) override;
};

// Where a setup run stands. Changed on the window thread only, by the tasks and the window's
// events; the first finishing message (a failure report, the worker's result, the window closed)
// chooses the outcome, and every later one finds the run ending and changes nothing.
enum class RunState
{
    Waiting, // the page of the mode shows (or the work is about to start): no worker yet
    Working, // the worker runs the flow
    Ending,  // the outcome is chosen; the run waits for its message box or its FinishTask
    Ended,   // the quit is posted with the outcome's exit code
};

class SetupApp : public LayeredWindowListener,
                 public ProgressObserver,
                 public std::enable_shared_from_this<SetupApp>
{
public:
    explicit SetupApp(SetupMode mode);
    ~SetupApp() override;
    SetupApp(const SetupApp &) = delete;
    SetupApp &operator=(const SetupApp &) = delete;

    // Makes the layered window, whose creation builds the setup window hidden.
    // False when no native window could be made.
    bool createWindow();
    // Destroys the window (window thread only) and deletes the tasks still queued
    // for it; later posts fail and drop their tasks.
    void destroyWindow();

    // Posts the task to the window thread (WM_USER, lParam = the task). Safe from
    // any thread. False when the window is gone or the post failed; the task is
    // then deleted here.
    bool postTask(UiTask *task);

    // Reads the options of this process's arguments.
    void readOptions();
    // Starts the worker thread, which keeps this object alive until it ends (window thread
    // only). Only a waiting run starts one: a second start request, or one that arrives after
    // the run has chosen its outcome, does nothing. When no thread can be started, the run ends
    // with -1 after a report (WorkerStartFailedText).
    void startWorker();
    // True from the start of the worker thread until it has posted its result and left the
    // flow's COM apartment. Any thread.
    bool workerRunning() const { return workerThreadRunning_.load(); }
    // Where the run stands (window thread only).
    RunState runState() const { return runState_; }
    // Chooses the outcome of the run (window thread only): true, and the run is Ending with this
    // exit code, when no outcome was chosen before; false, and nothing changes, otherwise.
    bool chooseOutcome(int32_t exitCode);
    // Posts the quit with the chosen outcome's exit code (window thread only): the run is Ended.
    // False, and nothing is posted, when no outcome was chosen or the run has ended already.
    bool endRun();
    // The exit code of the chosen outcome; meaningful once the run is Ending.
    int32_t exitCode() const { return exitCode_; }
    // Message box owned by the setup window (no caption, MB_OK); returns when
    // confirmed.
    void showMessage(const QString &text);
    // Records a status line and a progress fraction and shows them in the window.
    void showProgress(const QString &text, float progress);

    SetupMode mode() const { return mode_; }
    bool silent() const { return options_.silent; }
    bool launch() const { return options_.launch; }
    // A run that shows its window: not silent and not an update.
    bool visible() const { return !options_.silent && mode_ != SetupMode::Update; }
    // True once any report with a non-zero code has been made in this run.
    bool failureReported() const { return failureReported_.load(); }
    // The status line last shown (or recorded, in a hidden run).
    QString lastStatusText() const { return lastStatusText_; }
    SetupWindow &setupWindow() { return setupWindow_; }
    // The installation folder of a visible install: the path box's text, read on the window
    // thread when the install button was clicked (empty before). The worker reads this copy,
    // never the window, which may be gone by the time it looks.
    QString chosenInstallPath() const { return chosenInstallPath_; }

    // LayeredWindowListener
    void created(LayeredWindow *window) override;
    void clicked(LayeredWindow *window, Element *element) override;
    bool timer(LayeredWindow *window, UINT_PTR timerId) override;
    bool userMessage(LayeredWindow *window, UINT code, WPARAM wParam, LPARAM lParam) override;
    bool closeRequested(LayeredWindow *window) override;

    // ProgressObserver: words the report through the table of app/report_texts.h and posts a
    // ReportTask (a failure that ends the run with its exit code, else code 0); callable from any
    // thread.
    void notify(const Report &report) override;
    // ProgressObserver: the scale of this run's flow (progressScaleOf the mode). Any thread.
    const ProgressScale &progressScale() const override;

private:
    void runWorker();

    const SetupMode mode_;
    SetupOptions options_;
    SetupWindow setupWindow_;
    std::unique_ptr<LayeredWindow> window_;
    std::atomic<HWND> windowHandle_{nullptr};
    std::atomic<bool> failureReported_{false};
    RunState runState_ = RunState::Waiting; // window thread only
    int32_t exitCode_ = int32_t(SetupExitCode::FailedWithoutReport);
    std::atomic<bool> workerThreadRunning_{false};
    QString lastStatusText_;
    QString chosenInstallPath_; // written before the worker starts, read-only afterwards
};

// The run of one setup mode: instance guard "zindle_install", COM apartment,
// hidden window, InitializeTask, message loop. Returns the exit code the run
// ended with (see above).
int32_t runSetup(SetupMode mode);

extern "C" {
// The three setup verbs; the command tail is not used (options come from the
// arguments).
int32_t __cdecl installCommand(const wchar_t *commandTail);
int32_t __cdecl updateCommand(const wchar_t *commandTail);
int32_t __cdecl uninstallCommand(const wchar_t *commandTail);
}

} // namespace Zindle
