// The setup application: the options of a run (which arguments count, in which position, and
// which one wins); the install button of a visible install, which reads the installation folder
// from the path box once, on the window thread, when the click is handled, so that a window that
// changes or goes away afterwards cannot change the folder it installs into; and the run state, in
// which the first finishing message decides how a run ends.
#include "app/setup_app.h"
#include "platform/handles.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>

using namespace Zindle;

namespace {

struct OptionCase
{
    const char *what;
    QStringList arguments;
    bool silent;
    bool launch;
};

TEST(SetupOptions, ArgumentsFromPositionTwoSetAndClearTheFlags)
{
    const QString program = QStringLiteral("C:/x/Zindle.exe");
    const OptionCase cases[] = {
        {"no options", {program, "install"}, false, true},
        {"program alone", {program}, false, true},
        {"--silent", {program, "install", "--silent"}, true, true},
        {"--no-launch", {program, "install", "--no-launch"}, false, false},
        {"both", {program, "install", "--silent", "--no-launch"}, true, false},
        {"both, other order", {program, "install", "--no-launch", "--silent"}, true, false},
        {"--no-silent after --silent", {program, "install", "--silent", "--no-silent"}, false, true},
        {"--silent after --no-silent", {program, "install", "--no-silent", "--silent"}, true, true},
        {"--launch after --no-launch", {program, "install", "--no-launch", "--launch"}, false, true},
        {"--no-launch after --launch", {program, "update", "--launch", "--no-launch"}, false, false},
        {"position 1 is the verb, never an option", {program, "--silent"}, false, true},
        {"position 1 ignored, position 2 read", {program, "--no-launch", "--silent"}, true, true},
        {"other letter case", {program, "install", "--Silent", "--NO-LAUNCH"}, false, true},
        {"single dash, blanks, values",
         {program, "install", "-silent", " --silent", "--silent=1", "--no-launch "},
         false,
         true},
        {"unknown arguments between",
         {program, "install", "x", "--silent", "", "y", "--no-launch", "z"},
         true,
         false},
    };
    for (const OptionCase &c : cases) {
        const SetupOptions options = parseOptions(c.arguments);
        EXPECT_EQ(options.silent, c.silent) << c.what;
        EXPECT_EQ(options.launch, c.launch) << c.what;
    }
}

TEST(SetupOptions, StartsFromTheGivenOptions)
{
    SetupOptions start;
    start.silent = true;
    start.launch = false;
    const SetupOptions kept = parseOptions({"Zindle.exe", "install", "unrelated"}, start);
    EXPECT_TRUE(kept.silent);
    EXPECT_FALSE(kept.launch);
    const SetupOptions changed = parseOptions({"Zindle.exe", "install", "--no-silent", "--launch"}, start);
    EXPECT_FALSE(changed.silent);
    EXPECT_TRUE(changed.launch);
}

TEST(InstallClick, ReadsThePathBoxOnceWhenTheClickIsHandled)
{
    const ComApartment apartment;
    auto app = std::make_shared<SetupApp>(SetupMode::Install);
    ASSERT_TRUE(app->createWindow());
    SetupWindow &ui = app->setupWindow();
    ui.showInstallPage();
    ASSERT_NE(ui.pathEdit(), nullptr);
    EXPECT_TRUE(app->chosenInstallPath().isEmpty()) << "nothing chosen before the click";

    ui.pathEdit()->setText(QStringLiteral("D:\\游戏\\第一 个"));
    app->clicked(nullptr, ui.installButton());
    EXPECT_EQ(app->chosenInstallPath(), QStringLiteral("D:\\游戏\\第一 个"));

    // The box changes after the click (or its window goes): the chosen folder does not.
    ui.pathEdit()->setText(QStringLiteral("E:\\another"));
    EXPECT_EQ(app->chosenInstallPath(), QStringLiteral("D:\\游戏\\第一 个"));
    app->destroyWindow(); // also drops the queued start of the worker: nothing is installed
    EXPECT_EQ(app->chosenInstallPath(), QStringLiteral("D:\\游戏\\第一 个"));
}

// The window thread's message loop until the run quits: the exit code the quit carries.
int32_t runUntilQuit()
{
    MSG message;
    BOOL got;
    while ((got = ::GetMessageW(&message, nullptr, 0, 0)) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return got == 0 ? int32_t(message.wParam) : INT32_MIN;
}

// The window closed (WM_CLOSE reaches closeRequested on the window thread), in the queue's order.
class CloseTask : public UiTask
{
public:
    void run(SetupApp &app) override { app.closeRequested(nullptr); }
};

// The first finishing message of a run (a failure report, the worker's result, the window closed)
// decides how it ends; whatever finishing message follows, in whichever order the tasks run,
// changes neither the exit code nor anything else. The modes show no message box (update,
// uninstall) and start nothing on success (update).
TEST(SetupRunState, TheFirstFinishingMessageDecidesTheOutcome)
{
    const ComApartment apartment;
    struct Case
    {
        const char *what;
        SetupMode mode;
        std::function<void(SetupApp &)> finish; // posts or makes the finishing messages, in order
        int32_t exitCode;
    };
    const Case cases[] = {
        {"success, then a failure report", SetupMode::Update,
         [](SetupApp &app) {
             app.postTask(new WorkerDoneTask(true));
             app.postTask(new ReportTask(ReportStage::VersionCheck, -1, QStringLiteral("x"), 0.0f));
         },
         int32_t(SetupExitCode::Succeeded)},
        {"two failure reports", SetupMode::Uninstall,
         [](SetupApp &app) {
             app.postTask(new ReportTask(ReportStage::VersionCheck, -1, QStringLiteral("x"), 0.0f));
             app.postTask(new ReportTask(ReportStage::VersionCheck, -2, QStringLiteral("y"), 0.0f));
         },
         -1},
        {"the window closed, then success", SetupMode::Update,
         [](SetupApp &app) {
             app.postTask(new CloseTask);
             app.postTask(new WorkerDoneTask(true));
         },
         int32_t(SetupExitCode::ClosedByUser)},
        {"a failure report, then the window closed", SetupMode::Uninstall,
         [](SetupApp &app) {
             app.postTask(new ReportTask(ReportStage::VersionCheck, -3, QStringLiteral("x"), 0.0f));
             app.postTask(new CloseTask);
         },
         -3},
        {"the window closed twice", SetupMode::Uninstall,
         [](SetupApp &app) {
             app.postTask(new CloseTask);
             app.postTask(new CloseTask);
             app.postTask(new ReportTask(ReportStage::VersionCheck, -1, QStringLiteral("x"), 0.0f));
         },
         int32_t(SetupExitCode::ClosedByUser)},
    };
    for (const Case &c : cases) {
        auto app = std::make_shared<SetupApp>(c.mode);
        ASSERT_TRUE(app->createWindow()) << c.what;
        c.finish(*app);
        EXPECT_EQ(runUntilQuit(), c.exitCode) << c.what;
        EXPECT_EQ(app->runState(), RunState::Ended) << c.what;
        EXPECT_FALSE(app->workerRunning()) << c.what << ": no worker was started";
        app->destroyWindow();
    }
}

// A start of the work that was queued before the window was closed starts no worker: the run
// has chosen its outcome and only waits for its quit. (Were it started, this visible install
// without a chosen folder would end at once with -3.)
TEST(SetupRunState, NoWorkerStartsOnceTheRunHasChosenItsOutcome)
{
    const ComApartment apartment;
    auto app = std::make_shared<SetupApp>(SetupMode::Install);
    ASSERT_TRUE(app->createWindow());
    EXPECT_EQ(app->runState(), RunState::Waiting);
    app->closeRequested(nullptr);
    EXPECT_EQ(app->runState(), RunState::Ending);
    app->postTask(new StartWorkerTask);
    EXPECT_EQ(runUntilQuit(), int32_t(SetupExitCode::ClosedByUser));
    EXPECT_FALSE(app->workerRunning());
    EXPECT_EQ(app->runState(), RunState::Ended);
    app->destroyWindow();
}

} // namespace
