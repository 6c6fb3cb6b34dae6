// The selection rules of the entry point: verb rows with their minimum argument counts, exact
// verb comparison, the order of the chain and its fallback.
#include "app/entry.h"
#include "app/file_verbs.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Zindle;

namespace {

// Builds a command line whose first element is the program path, containing a blank and Chinese
// characters, followed by the given words; element 0 is never a verb.
QStringList line(std::initializer_list<const char *> words)
{
    QStringList list{QStringLiteral("C:\\安装 测试\\Zindle.exe")};
    for (const char *w : words)
        list.append(QString::fromUtf8(w));
    return list;
}

// The minimum counts include the program path. For example, line({"replace", "t", "s", "5", "1"})
// has 6 elements and meets replace's minimum of 6, while dropping "1" leaves 5 and gives nullptr.
// Verbs match only exactly: case, leading dashes, trailing blanks and position all count.
TEST(SelectVerb, MatchesExactVerbsWithEnoughArguments)
{
    const struct
    {
        QStringList arguments;
        CommandHandler expected;
    } cases[] = {
        {line({"createDirectory", "C:\\x"}), createDirectoryCommand},
        {line({"createDirectory", "C:\\x", "C:\\y"}), createDirectoryCommand},
        {line({"createDirectory"}), nullptr},
        {line({"replace", "t", "s", "5", "1"}), replaceCommand},
        {line({"replace", "t", "s", "5", "1", "--", "cmd"}), replaceCommand},
        {line({"replace", "t", "s", "5"}), nullptr},
        {line({"Replace", "t", "s", "5", "1"}), nullptr},
        {line({"REPLACE", "t", "s", "5", "1"}), nullptr},
        {line({"--replace", "t", "s", "5", "1"}), nullptr},
        {line({"-createDirectory", "C:\\x"}), nullptr},
        {line({"createdirectory", "C:\\x"}), nullptr},
        {line({"replace ", "t", "s", "5", "1"}), nullptr},
        {line({"t", "replace", "s", "5", "1"}), nullptr},
        {line({"qe://open?x=1"}), nullptr},
        {line({"--silent"}), nullptr},
        {line({}), nullptr},
        {QStringList(), nullptr},
    };
    // Each failure is labelled with its arguments joined by '|' so the failing row can be found.
    for (const auto &c : cases)
        EXPECT_EQ(selectVerb(c.arguments), c.expected) << c.arguments.join(QLatin1Char('|')).toStdString();
}

TEST(VerbTable, IsOrderedWithTheDocumentedMinimums)
{
    // Stops the test before indexing rows the table might not have.
    ASSERT_GE(verbTableSize, 2);
    EXPECT_STREQ(verbTable[0].verb, "createDirectory");
    EXPECT_EQ(verbTable[0].minimumArguments, 3);
    EXPECT_EQ(verbTable[0].handler, createDirectoryCommand);
    EXPECT_STREQ(verbTable[1].verb, "replace");
    EXPECT_EQ(verbTable[1].minimumArguments, 6);
    EXPECT_EQ(verbTable[1].handler, replaceCommand);
}

// Fake selectors and handlers that record which selectors the chain consulted.
std::vector<int> consulted;
// These fakes are told apart only by address; the return codes are never checked here.
extern "C" int32_t __cdecl handlerA(const wchar_t *)
{
    return 11;
}
extern "C" int32_t __cdecl handlerB(const wchar_t *)
{
    return 12;
}
extern "C" int32_t __cdecl fallbackHandler(const wchar_t *)
{
    return 13;
}
// Each fake selector appends its own number to consulted before answering, so the test sees which
// selectors were asked and in what order.
CommandHandler none1(const QStringList &)
{
    consulted.push_back(1);
    return nullptr;
}
CommandHandler givesA(const QStringList &)
{
    consulted.push_back(2);
    return handlerA;
}
CommandHandler givesB(const QStringList &)
{
    consulted.push_back(3);
    return handlerB;
}
CommandHandler givesAWhenArguments(const QStringList &a)
{
    consulted.push_back(4);
    // This returns a handler only when something follows the program path.
    return a.size() > 1 ? handlerA : nullptr;
}

TEST(Chain, FirstSelectorThatGivesAHandlerWinsAndLaterOnesAreNotAsked)
{
    const ModeSelector chain[] = {none1, givesA, givesB};
    // consulted is shared by all fakes, so it is cleared before each run.
    consulted.clear();
    EXPECT_EQ(runChain(line({"x"}), chain, 3, fallbackHandler), handlerA);
    EXPECT_EQ(consulted, std::vector<int>({1, 2}));

    const ModeSelector nothing[] = {none1, givesAWhenArguments, none1};
    consulted.clear();
    // With only the program path, every selector returns nullptr. All three are consulted, none1
    // twice, and the fallback is returned.
    EXPECT_EQ(runChain(line({}), nothing, 3, fallbackHandler), fallbackHandler);
    EXPECT_EQ(consulted, std::vector<int>({1, 4, 1}));
    consulted.clear();
    EXPECT_EQ(runChain(line({"arg"}), nothing, 3, fallbackHandler), handlerA);
    EXPECT_EQ(consulted, std::vector<int>({1, 4}));
}

TEST(Chain, ProcessChainTakesVerbsFirstAndFallsBackToAJob)
{
    // chooseHandler runs the process's own chain, so verb rows are tried before the fallback job.
    EXPECT_EQ(chooseHandler(line({"replace", "t", "s", "5", "1"})), replaceCommand);
    EXPECT_EQ(chooseHandler(line({"createDirectory", "C:\\x"})), createDirectoryCommand);
    ASSERT_NE(fallbackJob(), nullptr);
    EXPECT_NE(fallbackJob(), replaceCommand);
    EXPECT_NE(fallbackJob(), createDirectoryCommand);
}

} // namespace
