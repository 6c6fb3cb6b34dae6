// The install button of a visible install: the installation folder is read from the path box once,
// on the window thread, when the click is handled; the worker only ever sees that copy, so a window
// that changes or goes away afterwards cannot change or break the folder it installs into.
#include "app/setup_app.h"
#include "platform/handles.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Zindle;

namespace {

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

} // namespace
