// The Windows argument rules as splitCommandLine applies them, and the builder's promise that
// those rules give every argument back. Runs in both builds: under Wine it holds the system's
// CommandLineToArgvW to the table, natively the rules written out for the native build, so the
// two cannot drift apart.
#include "platform/locations.h"
#include "platform/process.h"

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

struct SplitCase
{
    const char *name;
    QString line;
    QStringList expected;
};

TEST(SplitCommandLine, FollowsTheWindowsArgumentRules)
{
    const SplitCase cases[] = {
        {"quoted program keeps its blanks and backslashes",
         QStringLiteral("\"C:\\Program Files\\p.exe\" a"),
         {QStringLiteral("C:\\Program Files\\p.exe"), QStringLiteral("a")}},
        {"unquoted program ends at the first blank",
         QStringLiteral("C:\\x\\p.exe\tb  c"),
         {QStringLiteral("C:\\x\\p.exe"), QStringLiteral("b"), QStringLiteral("c")}},
        {"a leading blank gives an empty program",
         QStringLiteral(" a b"),
         {QString(), QStringLiteral("a"), QStringLiteral("b")}},
        {"quotes group and vanish",
         QStringLiteral("p \"abc\" d e"),
         {QStringLiteral("p"), QStringLiteral("abc"), QStringLiteral("d"), QStringLiteral("e")}},
        {"backslashes without a quote are plain, quotes join pieces",
         QStringLiteral("p a\\\\\\b d\"e f\"g h"),
         {QStringLiteral("p"), QStringLiteral("a\\\\\\b"), QStringLiteral("de fg"), QStringLiteral("h")}},
        {"an odd run of backslashes escapes the quote",
         QStringLiteral("p a\\\\\\\"b c d"),
         {QStringLiteral("p"), QStringLiteral("a\\\"b"), QStringLiteral("c"), QStringLiteral("d")}},
        {"an even run of backslashes is halved and the quote opens",
         QStringLiteral("p a\\\\\\\\\"b c\" d e"),
         {QStringLiteral("p"), QStringLiteral("a\\\\b c"), QStringLiteral("d"), QStringLiteral("e")}},
        {"an empty quoted argument counts",
         QStringLiteral("p \"\" x"),
         {QStringLiteral("p"), QString(), QStringLiteral("x")}},
        {"trailing blanks add nothing",
         QStringLiteral("p a  \t"),
         {QStringLiteral("p"), QStringLiteral("a")}},
    };
    for (const SplitCase &c : cases)
        EXPECT_EQ(splitCommandLine(c.line), c.expected) << c.name;
}

TEST(BuildCommandLine, TheArgumentRulesGiveEveryArgumentBack)
{
    const QStringList arguments = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("a b"),
        QStringLiteral("tab\there"),
        QStringLiteral("trailing\\"),
        QStringLiteral("C:\\with blank\\"),
        QStringLiteral("two trailing\\\\"),
        QStringLiteral("q\"uote"),
        QStringLiteral("\\\\\""),
        QStringLiteral("\"\""),
        QStringLiteral("\"quoted with blank\""),
        QStringLiteral("a\\\\\"b c"),
        QString::fromUtf8("中文 路径\\"),
        QStringLiteral("--"),
    };
    const QString program = QStringLiteral("C:/Program Files/Zindle/Zindle.exe");
    const QStringList split = splitCommandLine(buildCommandLine(program, arguments));
    ASSERT_FALSE(split.isEmpty());
    EXPECT_EQ(split.first(), QStringLiteral("C:\\Program Files\\Zindle\\Zindle.exe"));
    EXPECT_EQ(split.mid(1), arguments);
    // One argument at a time too, so that a failure names the argument.
    for (const QString &argument : arguments)
        EXPECT_EQ(splitCommandLine(buildCommandLine(program, {argument})).mid(1), QStringList{argument})
            << argument.toStdString();
}

TEST(BuildCommandLine, TheRegistryReaderGetsTheProgramBackWhateverItsBlanks)
{
    // Folder names may hold Unicode blanks (an ideographic space typed in a Chinese folder name,
    // a no-break space, an en quad): splitCommandString splits at every one of them, so the
    // program is quoted for each, not only for the plain blank.
    const QString programs[] = {
        QStringLiteral("C:/Program Files/Zindle/Zindle.exe"),
        QString::fromUtf8("C:/新建") + QChar(0x3000) + QString::fromUtf8("文件夹/Zindle.exe"),
        QStringLiteral("C:/a") + QChar(0x00a0) + QStringLiteral("b/Zindle.exe"),
        QStringLiteral("C:/a") + QChar(0x2000) + QStringLiteral("b/Zindle.exe"),
        QStringLiteral("C:/plain/Zindle.exe"),
    };
    for (const QString &program : programs) {
        const QString native = QString(program).replace(QLatin1Char('/'), QLatin1Char('\\'));
        const QString line = buildCommandLine(program, {QStringLiteral("uninstall")});
        EXPECT_EQ(splitCommandString(line), (QStringList{native, QStringLiteral("uninstall")}))
            << line.toStdString();
        EXPECT_EQ(splitCommandLine(line), (QStringList{native, QStringLiteral("uninstall")}))
            << line.toStdString();
    }
}

} // namespace
