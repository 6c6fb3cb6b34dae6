// The command-line builder against the system's own argument rules (CommandLineToArgvW) and the
// registry splitter, the command tail, and the start of the command after " -- ".
#include "platform/locations.h"
#include "platform/process.h"

#include "support/files.h"
#include "support/processes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace Zindle;

using namespace support;

namespace {

// One exact-text case for buildCommandLine: the program, its arguments, and the whole line
// expected back.
struct BuildCase
{
    const char *name;
    QString program;
    QStringList arguments;
    QString expected;
};

// The builder's layout, as these cases show: the program (quoted only when it holds a blank), then
// one blank, then a blank before each argument. So an empty program gives a line that starts with
// a blank, and no arguments leave a single trailing blank.
TEST(BuildCommandLine, GivesTheDocumentedTexts)
{
    // Worked case "backslash before a quote becomes three": a\"b has one backslash before the
    // quote. That backslash is doubled to two, and one more escapes the quote, which gives a\\\"b.
    const BuildCase cases[] = {
        {"program with blank and uninstall",
         QStringLiteral("C:\\Users\\A B\\AppData\\Roaming\\tarvik\\zindle\\Zindle.exe"),
         {QStringLiteral("uninstall")},
         QStringLiteral("\"C:\\Users\\A B\\AppData\\Roaming\\tarvik\\zindle\\Zindle.exe\"  uninstall")},
        {"no program starts with a blank", QString(), {QStringLiteral("a")}, QStringLiteral(" a")},
        {"empty argument", QString(), {QString()}, QStringLiteral(" \"\"")},
        {"double quote gets one backslash", QString(), {QStringLiteral("a\"b")}, QStringLiteral(" a\\\"b")},
        {"backslash before a quote becomes three",
         QString(),
         {QStringLiteral("a\\\"b")},
         QStringLiteral(" a\\\\\\\"b")},
        {"trailing backslash after the closing quote",
         QString(),
         {QStringLiteral("C:\\A B\\")},
         QStringLiteral(" \"C:\\A B\"\\")},
        {"two trailing backslashes stay outside",
         QString(),
         {QStringLiteral("a b\\\\")},
         QStringLiteral(" \"a b\"\\\\")},
        {"delete marker", QString(), {QStringLiteral("\"\"")}, QStringLiteral(" \\\"\\\"")},
        {"quoted program is not quoted again",
         QStringLiteral("\"C:\\A B\\p.exe\""),
         {},
         QStringLiteral("\"C:\\A B\\p.exe\" ")},
        {"program quoted at one end only stays as it is",
         QStringLiteral("C:\\A B\\p.exe\""),
         {},
         QStringLiteral("C:\\A B\\p.exe\" ")},
        {"program slashes become backslashes, argument slashes stay",
         QStringLiteral("C:/x/p.exe"),
         {QStringLiteral("a/b")},
         QStringLiteral("C:\\x\\p.exe  a/b")},
        {"tab is quoted",
         QStringLiteral("p.exe"),
         {QStringLiteral("a\tb")},
         QStringLiteral("p.exe  \"a\tb\"")},
        {"chinese with blank", QString(), {QStringLiteral("安装 测试")}, QStringLiteral(" \"安装 测试\"")},
        {"backslashes not before a quote stay",
         QString(),
         {QStringLiteral("a\\\\b\\")},
         QStringLiteral(" a\\\\b\\")},
        {"protocol command",
         QStringLiteral("C:\\Program Files\\Zindle.exe"),
         {QStringLiteral("%1")},
         QStringLiteral("\"C:\\Program Files\\Zindle.exe\"  %1")},
    };
    for (const BuildCase &c : cases)
        EXPECT_EQ(buildCommandLine(c.program, c.arguments), c.expected) << c.name;
}

// Arguments that a careless builder gets wrong.
const QStringList &nastyArguments()
{
    // Built once and handed out by reference, so each test walks the same list. It holds blanks,
    // tabs, quotes, backslash runs before quotes and at the end, Chinese text, an ideographic
    // space and a bare "--".
    static const QStringList list = {
        QStringLiteral("plain"),
        QStringLiteral("with blank"),
        QStringLiteral("two  blanks "),
        QStringLiteral(" leading"),
        QStringLiteral("tab\there"),
        QString(),
        QStringLiteral("\""),
        QStringLiteral("\"\""),
        QStringLiteral("a\"b"),
        QStringLiteral("a\\\"b"),
        QStringLiteral("a\\\\\"b c"),
        QStringLiteral("trailing\\"),
        QStringLiteral("trailing blank\\"),
        QStringLiteral("C:\\安装 测试\\"),
        QStringLiteral("C:\\安装 测试\\\\"),
        QStringLiteral("\\\\server\\share\\"),
        QStringLiteral("安装测试"),
        QStringLiteral("全角\u3000空格"),
        QStringLiteral("quote at end\""),
        QStringLiteral("\\"),
        QStringLiteral("--"),
        QStringLiteral(" -- "),
        QStringLiteral("100%"),
    };
    return list;
}

// The program path holds a blank and Chinese characters, so it is quoted, and it must come back
// whole as the first argument.
TEST(BuildCommandLine, RoundTripsThroughTheWindowsArgumentRules)
{
    const QString program = QStringLiteral("C:\\安装 测试\\Zindle.exe");
    for (const QString &argument : nastyArguments()) {
        // The "next" after each argument shows that a trailing backslash or an open quote does not
        // swallow the following argument.
        const QStringList parsed =
            splitCommandLine(buildCommandLine(program, {argument, QStringLiteral("next")}));
        EXPECT_EQ(parsed, QStringList({program, argument, QStringLiteral("next")})) << argument.toStdString();
    }
    // All of them in one line, and without a program behind a quoted path as runFromTempCopy does.
    QStringList all = nastyArguments();
    EXPECT_EQ(splitCommandLine(buildCommandLine(program, all)), QStringList(program) + all);
    // With an empty program the builder's text starts with a blank. That blank is what ends the
    // quoted temp path prepended here, so the path stays the first argument.
    EXPECT_EQ(splitCommandLine(QStringLiteral("\"C:\\tmp\\Zin1.tmp\"") + buildCommandLine(QString(), all)),
              QStringList(QStringLiteral("C:\\tmp\\Zin1.tmp")) + all);
}

// The registry splitter has no escape for a double quote. Only arguments it can carry are
// round-tripped here.
TEST(BuildCommandLine, RoundTripsThroughTheSplitterWithoutDoubleQuotes)
{
    const QString program = QStringLiteral("C:\\安装 测试\\Zindle.exe");
    QStringList usable;
    for (const QString &argument : nastyArguments()) {
        // The splitter drops empty arguments and splits at every Unicode space.
        if (argument.contains(QLatin1Char('"')) || argument.trimmed().isEmpty() ||
            argument.contains(QChar(0x3000)))
            continue;
        usable.append(argument);
        EXPECT_EQ(splitCommandString(buildCommandLine(program, {argument})), QStringList({program, argument}))
            << argument.toStdString();
    }
    // Guards against the filter above leaving too few arguments to test anything.
    EXPECT_GT(usable.size(), 10);
    EXPECT_EQ(splitCommandString(buildCommandLine(program, usable)), QStringList(program) + usable);
}

// Quote rules of splitCommandString as these cases fix them. Three quotes in a row give one
// literal quote, and two give nothing, so a""b is ab. An empty quoted argument is dropped rather
// than kept. Every Unicode blank (U+3000, U+00A0, U+0085, \v, \f, \r, \n) splits outside quotes
// and is kept inside them.
TEST(SplitCommandString, FollowsItsQuoteRules)
{
    const struct
    {
        QString text;
        QStringList expected;
    } cases[] = {
        {QStringLiteral("\"C:\\A B\\Zindle.exe\"  uninstall"),
         {QStringLiteral("C:\\A B\\Zindle.exe"), QStringLiteral("uninstall")}},
        {QStringLiteral("C:\\x\\Zindle.exe uninstall"),
         {QStringLiteral("C:\\x\\Zindle.exe"), QStringLiteral("uninstall")}},
        {QStringLiteral("a\"\"\"b"), {QStringLiteral("a\"b")}},
        {QStringLiteral("a\"\"b"), {QStringLiteral("ab")}},
        {QStringLiteral("\"\" x"), {QStringLiteral("x")}},
        {QStringLiteral(" \t "), {}},
        {QString(), {}},
        {QStringLiteral("a\u3000b\u00a0c\u0085d\ve\ff\rg\nh"),
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
          QStringLiteral("e"), QStringLiteral("f"), QStringLiteral("g"), QStringLiteral("h")}},
        {QStringLiteral("\"a\u3000b c\""), {QStringLiteral("a\u3000b c")}},
        {QStringLiteral("\"安装 测试\"\\ next"), {QStringLiteral("安装 测试\\"), QStringLiteral("next")}},
        {QStringLiteral("x\"y z\"w v"), {QStringLiteral("xy zw"), QStringLiteral("v")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(splitCommandString(c.text), c.expected) << c.text.toStdString();
}

// commandTailOf drops the program name, quoted or not, and the blanks and tabs that follow it. The
// rest, trailing blanks included, is returned as it stands, and it is empty when only the program
// is there.
TEST(CommandTail, DropsTheProgramNameAndTheBlanksAfterIt)
{
    EXPECT_EQ(commandTailOf(QStringLiteral("\"C:\\安装 测试\\Zindle.exe\"  replace a")),
              QStringLiteral("replace a"));
    EXPECT_EQ(commandTailOf(QStringLiteral("Zindle.exe \t x -- y ")), QStringLiteral("x -- y "));
    EXPECT_EQ(commandTailOf(QStringLiteral("Zindle.exe")), QString());
    EXPECT_EQ(commandTailOf(QStringLiteral("\"Zindle.exe\"")), QString());
    EXPECT_EQ(splitCommandLine(QStringLiteral("\"C:\\a b\\p.exe\" x \"y z\"")),
              QStringList({QStringLiteral("C:\\a b\\p.exe"), QStringLiteral("x"), QStringLiteral("y z")}));
}

// runAfterSeparator returns -1 when no separator is found, 0 when one is found but nothing starts,
// and 1 when a process starts.
TEST(RunAfterSeparator, ReportsMissingSeparatorAndFailedStart)
{
    EXPECT_EQ(runAfterSeparator(QStringLiteral("replace a b 5 1")), -1);
    // A "--" at the very end lacks its trailing blank, so it is not the " -- " separator.
    EXPECT_EQ(runAfterSeparator(QStringLiteral("replace a b 5 1 --")), -1);
    // The separator is found, but an empty command cannot start, so the result is 0 rather than
    // -1.
    EXPECT_EQ(runAfterSeparator(QStringLiteral("replace a b 5 1 -- ")), 0);
    EXPECT_EQ(runAfterSeparator(QStringLiteral("replace a b 5 1 -- Z:\\no\\such\\program.exe")), 0);
    // A " -- " inside a quoted path is part of that path, not the separator.
    EXPECT_EQ(runAfterSeparator(QStringLiteral("replace \"C:\\x -- y\\Zindle.exe\" \\\"\\\" 10 0")), -1);
    // separatorEnd gives the index just after the separator's last blank. Here the " -- " inside
    // the quoted path is skipped, and the one after "a" ends at index 25, where "b" starts.
    EXPECT_EQ(separatorEnd(QStringLiteral("replace \"C:\\x -- y\" a -- b")), 25);
    // Characters: a, blank, backslash, quote, blank, two dashes, blank, b. The quote is escaped,
    // so the " -- " at index 4 counts, and "b" is at index 8.
    EXPECT_EQ(separatorEnd(QStringLiteral("a \\\" -- b")), 8); // an escaped quote opens nothing
}

// The text after the separator is passed on unchanged. Quoting in the command, a " -- " inside an
// argument, and Chinese text must all reach the probe intact, and the probe writes its arguments
// after the marker path, one per line.
TEST(RunAfterSeparator, StartsEverythingAfterTheSeparatorUnchanged)
{
    const QString root = freshFolder(QStringLiteral("separator"));
    const QString marker = root + QStringLiteral("/started.txt");
    const QString command =
        buildCommandLine(QDir::toNativeSeparators(builtFile(QStringLiteral("zindle_probe.exe"))),
                         {QStringLiteral("touch"), QDir::toNativeSeparators(marker), QStringLiteral("a -- b"),
                          QStringLiteral("安装 测试")});
    // A quoted " -- " before the real separator must not be taken for it.
    EXPECT_EQ(runAfterSeparator(QStringLiteral("replace \"x -- y\" b 5 1 -- ") + command), 1);
    // The process runs on its own, so the test waits for the marker instead of reading it at once.
    ASSERT_TRUE(waitForFile(marker));
    EXPECT_EQ(QString::fromUtf8(readFile(marker)), QStringLiteral("a -- b\n安装 测试"));
}

// The copied probe's name holds Chinese characters and a blank, so only a correctly quoted line
// starts it.
TEST(StartProcess, TellsWhetherTheProcessWasCreated)
{
    const QString root = freshFolder(QStringLiteral("start"));
    const QString program = root + QStringLiteral("/探针 程序.exe");
    ASSERT_TRUE(QFile::copy(builtFile(QStringLiteral("zindle_probe.exe")), program));
    const QString marker = root + QStringLiteral("/marker.txt");
    EXPECT_TRUE(
        startProcess(buildCommandLine(program, {QStringLiteral("touch"), marker, QStringLiteral("x")})));
    ASSERT_TRUE(waitForFile(marker));
    EXPECT_EQ(readFile(marker), QByteArray("x"));
    // A missing program and an empty line must both report that no process was created.
    EXPECT_FALSE(startProcess(buildCommandLine(root + QStringLiteral("/missing.exe"), {})));
    EXPECT_FALSE(startProcess(QString()));
}

} // namespace
