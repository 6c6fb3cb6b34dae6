// The flows of the setup modes: which installation folders a visible install accepts before it
// writes anything, and the progress each flow reports, from its own table.
#include "app/report_texts.h"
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
    void notify(const Report &report) override { reports.push_back(report); }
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
    EXPECT_EQ(app.reports[0].stage, ReportStage::VersionCheck);
    EXPECT_EQ(app.reports[0].failure.code, Failure::InstallFolderNotFull);
    ASSERT_NE(failureEntry(app.reports[0].failure.code), nullptr);
    EXPECT_EQ(int32_t(failureEntry(app.reports[0].failure.code)->exitCode), -3);
    EXPECT_EQ(reportText(app.reports[0]), QStringLiteral("创建安装目录失败"));
    EXPECT_EQ(app.reports[0].progress, 0.01f);
}

} // namespace
