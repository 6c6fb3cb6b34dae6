// The options of a setup run: which arguments count, in which position, and which one wins.
#include "app/setup_app.h"

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

// One row of the table: a label for failure messages, the whole command line (program path at
// index 0, verb at index 1), and the silent and launch flags parseOptions is expected to return.
struct OptionCase
{
    const char *what;
    QStringList arguments;
    bool silent;
    bool launch;
};

// The cases show exact, case-sensitive matching from index 2 on, with the last of two opposite
// flags winning; when no option applies, silent stays off and launch stays on.
TEST(SetupOptions, ArgumentsFromPositionTwoSetAndClearTheFlags)
{
    const QString program = QStringLiteral("C:/x/Zindle.exe");
    // Example: {program, "--no-launch", "--silent"} skips index 1, reads "--silent" at index 2,
    // and gives silent true with launch still true.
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

// parseOptions takes a starting SetupOptions as its second argument, and recognised options change
// only the fields they name.
TEST(SetupOptions, StartsFromTheGivenOptions)
{
    SetupOptions start;
    start.silent = true;
    start.launch = false;
    // "unrelated" at index 2 is no option, so both starting values come back as given.
    const SetupOptions kept = parseOptions({"Zindle.exe", "install", "unrelated"}, start);
    EXPECT_TRUE(kept.silent);
    EXPECT_FALSE(kept.launch);
    const SetupOptions changed = parseOptions({"Zindle.exe", "install", "--no-silent", "--launch"}, start);
    EXPECT_FALSE(changed.silent);
    EXPECT_TRUE(changed.launch);
}

} // namespace
