// The builder and the reader of "replace" argument groups (see verbs.h).
#include "platform/verbs.h"

namespace Zindle {

const QString DeleteMarker = QStringLiteral("\"\"");
const QString RemoveEmptyMarker = QStringLiteral("\"empty\"");

QStringList replaceArguments(const QVector<ReplaceGroup> &groups, const QStringList &followUp)
{
    QStringList arguments{QLatin1String(ReplaceVerb)};
    for (const ReplaceGroup &group : groups)
        arguments << group.target << group.source << QString::number(group.tries)
                  << QLatin1String(group.continueOnFailure ? "1" : "0");
    if (!followUp.isEmpty())
        arguments << QLatin1String(FollowUpSeparator) << followUp;
    return arguments;
}

QVector<ReplaceGroup> parseReplaceGroups(const QStringList &arguments)
{
    QVector<ReplaceGroup> groups;
    // Example: the program, the verb and two groups give 10 arguments, so groups start at 2 and 6,
    // and position 10 stops because 13 is not below 10. The separator is checked only where a
    // group would begin, so a "--" inside a group is read as that group's data.
    for (int position = 2;
         position + 3 < arguments.size() && arguments.at(position) != QLatin1String(FollowUpSeparator);
         position += 4) {
        ReplaceGroup group;
        group.target = arguments.at(position);
        group.source = arguments.at(position + 1);
        group.tries = replaceTries(arguments.at(position + 2));
        // An empty flag does not begin with "0", so it continues like "1".
        group.continueOnFailure = !arguments.at(position + 3).startsWith(QLatin1Char('0'));
        groups.append(group);
    }
    return groups;
}

int replaceTries(const QString &text)
{
    bool ok = false;
    const int tries = text.trimmed().toInt(&ok, 10);
    // For example, " 7 " gives 7, while "-3" and "x" both give 0.
    return ok && tries > 0 ? tries : 0;
}

} // namespace Zindle
