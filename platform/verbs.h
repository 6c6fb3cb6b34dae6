// The verbs of the executable's command line and the argument groups of "replace": the words
// that the setup tool writes into command lines it starts (the engine's uninstallation and root
// creation, the self-update hand-over) and that the entry point and the verbs read back. Both
// sides use these, so a verb or the delete marker is spelled in one place only.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

namespace Zindle {

// The verbs, compared exactly and case-sensitively at position 1 of the argument list.
const char CreateDirectoryVerb[] = "createDirectory";
const char ReplaceVerb[] = "replace";
const char UpdateVerb[] = "update";
const char UninstallVerb[] = "uninstall";
const char InstallVerb[] = "install";

// The separator before the follow-up command of "replace".
const char FollowUpSeparator[] = "--";

// The source of a "replace" group that deletes its target: two double-quote characters.
extern const QString DeleteMarker;
// The source of a "replace" group that removes its target folder only while it is empty: the
// word "empty" in double quotes (no path holds a double quote). A folder that something reached
// after the group was written stays, with what it holds.
extern const QString RemoveEmptyMarker;

// One group of "replace": target, source, tries and the continue flag, as four arguments.
struct ReplaceGroup
{
    QString target;
    // The file or folder moved onto target, DeleteMarker to delete target, or RemoveEmptyMarker
    // to remove the empty folder target.
    QString source;
    // How many attempts; written as a decimal number.
    int tries = 0;
    // Whether the groups after this one still run when it fails (flag "1"), or not (flag "0").
    bool continueOnFailure = false;

    bool deletesTarget() const { return source == DeleteMarker; }
    bool removesEmptyFolder() const { return source == RemoveEmptyMarker; }
};

// The argument list of "replace" (without the program): the verb, four arguments per group and,
// when followUp is not empty, the separator and the follow-up command's arguments. Never fails.
QStringList replaceArguments(const QVector<ReplaceGroup> &groups,
                             const QStringList &followUp = QStringList());

// The groups of a "replace" argument list whose program and verb are at positions 0 and 1: four
// arguments at a time from position 2, until fewer than four are left or a group would begin
// with the separator. Arguments left over are ignored. A tries argument that is no number counts
// as 0; a continue flag that begins with "0" stops on failure, any other continues. Never fails:
// a list without a whole group gives none.
QVector<ReplaceGroup> parseReplaceGroups(const QStringList &arguments);

// The number of attempts a "tries" argument asks for: a decimal integer with optional white
// space around it; anything else, and a negative number, counts as 0.
int replaceTries(const QString &text);

} // namespace Zindle
