// The flows of the setup modes: which installation folders a visible install accepts before it
// writes anything, and the progress each flow reports, from its own table.
#include "app/setup_app.h"
#include "app/setup_flows.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Zindle;

namespace {

TEST(InstallFolder, OnlyAFullPathIsAccepted)
{
    const struct
    {
        const char *path;
        bool accepted;
    } cases[] = {
        {"C:\\Users\\me\\AppData\\Roaming\\tarvik\\zindle", true},
        {"D:\\", true},
        {"d:/游戏/zindle", true},
        {"\\\\server\\share\\zindle", true},
        {"", false},
        {"   ", false},
        {"zindle", false},
        {"tarvik\\zindle", false},
        {".\\zindle", false},
        {"..\\zindle", false},
        {"\\tarvik\\zindle", false},
        {"C:tarvik\\zindle", false},
        {"C:", false},
        {"\\\\", false},
        {"\\\\\\server", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isFullPath(QString::fromUtf8(c.path)), c.accepted) << c.path;
}

// A setup application that records the reports of a flow instead of posting them to a window.
class RecordingApp : public SetupApp
{
public:
    using SetupApp::SetupApp;
    struct Report
    {
        int32_t stage;
        int32_t code;
        QString text;
        float progress;
    };
    void notify(int32_t stage, int32_t code, const QString &text, float progress) override
    {
        reports.push_back({stage, code, text, progress});
    }
    std::vector<Report> reports;
};

// Each mode's flow takes its progress from its own table, and what the install flow reports
// itself lies where the window has always shown it.
TEST(SetupFlows, ReportAtThePointsOfTheirFlowsTable)
{
    EXPECT_EQ(&RecordingApp(SetupMode::Install).progressScale(), &InstallProgress);
    EXPECT_EQ(&RecordingApp(SetupMode::Update).progressScale(), &UpdateProgress);
    EXPECT_EQ(&RecordingApp(SetupMode::Uninstall).progressScale(), &UninstallProgress);

    // A visible install whose folder was never chosen stops before it writes or fetches anything.
    RecordingApp app(SetupMode::Install);
    EXPECT_FALSE(installFlow(app));
    ASSERT_EQ(app.reports.size(), 1u);
    EXPECT_EQ(app.reports[0].stage, VersionCheckStage);
    EXPECT_EQ(app.reports[0].code, ReportRootNotCreated);
    EXPECT_EQ(app.reports[0].text, QStringLiteral("创建安装目录失败"));
    EXPECT_EQ(app.reports[0].progress, 0.01f);
}

} // namespace
