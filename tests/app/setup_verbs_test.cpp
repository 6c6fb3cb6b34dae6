// Which setup mode a command line selects (the three setup verbs, compared exactly), and which
// installation folders a visible install accepts before it writes anything.
#include "app/entry.h"
#include "app/setup_app.h"
#include "app/setup_flows.h"

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

QStringList line(std::initializer_list<const char *> words)
{
    QStringList list{QStringLiteral("C:\\下载 目录\\Zindle.exe")};
    for (const char *w : words)
        list.append(QString::fromUtf8(w));
    return list;
}

TEST(SetupVerbs, ExactVerbsSelectTheirModeAndCaseVariantsSelectNone)
{
    const struct
    {
        QStringList arguments;
        CommandHandler expected;
    } cases[] = {
        {line({"install"}), installCommand},
        {line({"install", "--silent", "--no-launch"}), installCommand},
        {line({"update"}), updateCommand},
        {line({"update", "--no-silent"}), updateCommand},
        {line({"uninstall"}), uninstallCommand},
        {line({"uninstall", "--silent"}), uninstallCommand},
        {line({"Install"}), nullptr},
        {line({"INSTALL"}), nullptr},
        {line({"Update"}), nullptr},
        {line({"UPDATE"}), nullptr},
        {line({"Uninstall"}), nullptr},
        {line({"UNINSTALL"}), nullptr},
        {line({"uninstall "}), nullptr},
        {line({"--uninstall"}), nullptr},
        {line({"--silent", "install"}), nullptr},
    };
    for (const auto &c : cases)
        EXPECT_EQ(selectVerb(c.arguments), c.expected) << c.arguments.join(QLatin1Char('|')).toStdString();
}

TEST(SetupVerbs, ACaseVariantNeverReachesTheUninstallation)
{
    // Not a verb: the chain goes on to the launcher selectors and the fallback install; whatever
    // it picks, it is not the uninstallation or the update.
    for (const char *variant : {"UNINSTALL", "Uninstall", "UPDATE"}) {
        const CommandHandler chosen = chooseHandler(line({variant}));
        EXPECT_NE(chosen, uninstallCommand) << variant;
        EXPECT_NE(chosen, updateCommand) << variant;
    }
}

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

} // namespace
