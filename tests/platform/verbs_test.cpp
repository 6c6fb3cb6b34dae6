// The "replace" argument groups: what the builder writes the reader gives back, the delete
// marker, and what the reader makes of lists that hold no whole group. Runs in both builds.
#include "platform/verbs.h"

#include <gtest/gtest.h>

using namespace Zindle;

namespace {

// The reader expects the program first and the verb second, so each list is prefixed with a
// program name.
QStringList withProgram(const QStringList &arguments)
{
    return QStringList{QStringLiteral("Zindle.exe")} + arguments;
}

// Compares the four fields one group at a time, in order; lists of different lengths never match.
bool sameGroups(const QVector<ReplaceGroup> &a, const QVector<ReplaceGroup> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].target != b[i].target || a[i].source != b[i].source || a[i].tries != b[i].tries ||
            a[i].continueOnFailure != b[i].continueOnFailure)
            return false;
    }
    return true;
}

// Each group becomes target, source, tries in decimal and the flag as 1 or 0; the delete marker is
// written as two quote characters, and "--" comes before the follow-up.
TEST(ReplaceGroups, TheBuilderWritesTheVerbFourArgumentsPerGroupAndTheFollowUp)
{
    const QStringList arguments = replaceArguments(
        {{QStringLiteral("C:\\r\\Zindle.exe"), QStringLiteral("C:\\r\\Zindle.exe.pending"), 5, true},
         {QStringLiteral("C:\\r"), DeleteMarker, 50, false}},
        {QStringLiteral("C:\\r\\Zindle.exe")});
    EXPECT_EQ(arguments, (QStringList{QStringLiteral("replace"), QStringLiteral("C:\\r\\Zindle.exe"),
                                      QStringLiteral("C:\\r\\Zindle.exe.pending"), QStringLiteral("5"),
                                      QStringLiteral("1"), QStringLiteral("C:\\r"), QStringLiteral("\"\""),
                                      QStringLiteral("50"), QStringLiteral("0"), QStringLiteral("--"),
                                      QStringLiteral("C:\\r\\Zindle.exe")}));
    // With no follow-up there is no "--" either.
    EXPECT_EQ(replaceArguments({}), QStringList{QStringLiteral("replace")}) << "no groups, no follow-up";
}

// Round trips for zero, one and three groups, each with and without a follow-up; the third list
// has blanks in paths, a source that is "--" itself and zero tries.
TEST(ReplaceGroups, WhatTheBuilderWritesTheReaderGivesBack)
{
    const QVector<QVector<ReplaceGroup>> cases = {
        {},
        {{QStringLiteral("a"), QStringLiteral("b"), 1, false}},
        {{QStringLiteral("C:\\with blank\\x"), DeleteMarker, 50, false},
         {QStringLiteral("C:\\with blank"), DeleteMarker, 5, true},
         {QStringLiteral("t"), QStringLiteral("--"), 0, true}},
    };
    for (const QVector<ReplaceGroup> &groups : cases) {
        for (const QStringList &followUp :
             {QStringList(), QStringList{QStringLiteral("p"), QStringLiteral("q")}}) {
            // The builder's list starts at the verb, so the program is put in front before
            // reading.
            const QStringList arguments = withProgram(replaceArguments(groups, followUp));
            EXPECT_TRUE(sameGroups(parseReplaceGroups(arguments), groups))
                << arguments.join(QLatin1Char(' ')).toStdString();
        }
    }
}

// Only the exact two-quote text deletes: a single quote, an empty string, three quotes, a leading
// blank or other text do not, and none of them removes an empty folder.
TEST(ReplaceGroups, OnlyTheDeleteMarkerDeletes)
{
    EXPECT_EQ(DeleteMarker, QStringLiteral("\"\""));
    const struct
    {
        QString source;
        bool deletes;
    } cases[] = {
        {QStringLiteral("\"\""), true},    {QStringLiteral("\""), false},    {QString(), false},
        {QStringLiteral("\"\"\""), false}, {QStringLiteral(" \"\""), false}, {QStringLiteral("x"), false},
    };
    for (const auto &c : cases) {
        ReplaceGroup group{QStringLiteral("t"), c.source, 1, false};
        EXPECT_EQ(group.deletesTarget(), c.deletes) << c.source.toStdString();
        EXPECT_FALSE(group.removesEmptyFolder()) << c.source.toStdString();
    }
}

// The empty-folder marker must survive the round trip; any change of quotes, letter case or a
// trailing blank makes a plain source.
TEST(ReplaceGroups, TheEmptyFolderMarkerRoundTripsAndDeletesNothingElse)
{
    EXPECT_EQ(RemoveEmptyMarker, QStringLiteral("\"empty\""));
    const ReplaceGroup group{QStringLiteral("C:\\Users\\a\\Downloads"), RemoveEmptyMarker, 5, false};
    EXPECT_TRUE(group.removesEmptyFolder());
    EXPECT_FALSE(group.deletesTarget());
    const QVector<ReplaceGroup> parsed =
        parseReplaceGroups(QStringList{QStringLiteral("Zindle.exe")} + replaceArguments({group}));
    ASSERT_EQ(parsed.size(), 1);
    EXPECT_TRUE(parsed.at(0).removesEmptyFolder());
    EXPECT_EQ(parsed.at(0).target, group.target);
    for (const char *other : {"empty", "\"empty", "\"Empty\"", "\"empty\" "}) {
        const ReplaceGroup lookalike{QStringLiteral("t"), QString::fromLatin1(other), 1, false};
        EXPECT_FALSE(lookalike.removesEmptyFolder()) << other;
    }
}

// Groups are read four arguments at a time: a partial group is dropped, "--" ends the groups only
// where a group would begin, tries that are not a number or are negative become 0, blanks around
// tries are allowed, and only a flag starting with 0 stops on failure.
TEST(ReplaceGroups, TheReaderTakesWholeGroupsOnlyAndReadsTriesAndFlagsLeniently)
{
    const QString t = QStringLiteral("t"), s = QStringLiteral("s");
    const struct
    {
        const char *name;
        QStringList arguments; // after program and verb
        QVector<ReplaceGroup> expected;
    } cases[] = {
        {"nothing after the verb", {}, {}},
        {"three arguments are no group", {t, s, QStringLiteral("5")}, {}},
        {"a whole group and three left over",
         {t, s, QStringLiteral("5"), QStringLiteral("0"), t, s, QStringLiteral("5")},
         {{t, s, 5, false}}},
        {"the separator where a group would begin ends the groups",
         {t, s, QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("--"), t, s, QStringLiteral("1"),
          QStringLiteral("1")},
         {{t, s, 1, true}}},
        {"the separator inside a group is a plain argument",
         {t, QStringLiteral("--"), QStringLiteral("1"), QStringLiteral("1")},
         {{t, QStringLiteral("--"), 1, true}}},
        {"tries that are no number count as 0",
         {t, s, QStringLiteral("five"), QStringLiteral("1")},
         {{t, s, 0, true}}},
        {"negative tries count as 0", {t, s, QStringLiteral("-3"), QStringLiteral("1")}, {{t, s, 0, true}}},
        {"tries with blanks around them",
         {t, s, QStringLiteral(" 7 "), QStringLiteral("1")},
         {{t, s, 7, true}}},
        {"a flag that begins with 0 stops",
         {t, s, QStringLiteral("1"), QStringLiteral("0x")},
         {{t, s, 1, false}}},
        {"an empty flag continues", {t, s, QStringLiteral("1"), QString()}, {{t, s, 1, true}}},
        {"any other flag continues", {t, s, QStringLiteral("1"), QStringLiteral("no")}, {{t, s, 1, true}}},
    };
    for (const auto &c : cases) {
        // Each case's arguments follow the program and the verb.
        const QStringList arguments = withProgram(QStringList{QStringLiteral("replace")} + c.arguments);
        EXPECT_TRUE(sameGroups(parseReplaceGroups(arguments), c.expected)) << c.name;
    }
    // An empty list and a list holding only the program give no groups.
    EXPECT_TRUE(parseReplaceGroups({}).isEmpty()) << "an empty list";
    EXPECT_TRUE(parseReplaceGroups({QStringLiteral("Zindle.exe")}).isEmpty()) << "the program only";
}

} // namespace
