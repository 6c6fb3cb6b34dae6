// The command-line text the setup tool writes and reads without asking the system: the one
// builder of every command line (process starts and registry values), the command tail a GUI
// entry point receives, and the " -- " separator of the follow-up command.
#include "platform/process.h"

#include <QRegExp>

namespace Zindle {

namespace {

QString quoteArgument(const QString &escaped)
{
    // The closing quote goes before any trailing backslashes, so they stay plain characters.
    int end = escaped.size();
    while (end > 0 && escaped.at(end - 1) == QLatin1Char('\\'))
        --end;
    return QLatin1Char('"') + escaped.left(end) + QLatin1Char('"') + escaped.mid(end);
}

// True when the text holds a character that the registry reader (splitCommandString) takes for
// a blank: not only the space, but every white-space character, U+3000 and U+00A0 included.
bool containsWhiteSpace(const QString &text)
{
    for (const QChar c : text) {
        if (c.isSpace())
            return true;
    }
    return false;
}

} // namespace

QString buildCommandLine(const QString &program, const QStringList &arguments)
{
    QString result;
    if (!program.isEmpty()) {
        QString quoted = program;
        // Any white space, not just the blank: the registry values built here are read back by
        // splitCommandString, which splits at every white-space character.
        if (!quoted.startsWith(QLatin1Char('"')) && !quoted.endsWith(QLatin1Char('"')) &&
            containsWhiteSpace(quoted))
            quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
        quoted.replace(QLatin1Char('/'), QLatin1Char('\\'));
        result = quoted + QLatin1Char(' ');
    }
    for (QString argument : arguments) {
        argument.replace(QRegExp(QStringLiteral("(\\\\*)\"")), QStringLiteral("\\1\\1\\\""));
        if (argument.isEmpty() || argument.contains(QLatin1Char(' ')) || argument.contains(QLatin1Char('\t')))
            argument = quoteArgument(argument);
        result += QLatin1Char(' ') + argument;
    }
    return result;
}

QString commandTailOf(const QString &commandLine)
{
    // The same walk as the runtime's start-up code for a GUI entry point.
    int i = 0;
    const int n = commandLine.size();
    if (i < n && commandLine.at(i) == QLatin1Char('"')) {
        ++i;
        while (i < n && commandLine.at(i) != QLatin1Char('"'))
            ++i;
        if (i < n)
            ++i;
    } else {
        while (i < n && commandLine.at(i).unicode() > ' ')
            ++i;
    }
    while (i < n && commandLine.at(i).unicode() <= ' ')
        ++i;
    return commandLine.mid(i);
}

int separatorEnd(const QString &commandTail)
{
    static const QString separator = QStringLiteral(" -- ");
    bool insideQuotes = false;
    int backslashes = 0;
    const int n = commandTail.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = commandTail.at(i);
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            if (backslashes % 2 == 0) {
                if (insideQuotes && i + 1 < n && commandTail.at(i + 1) == QLatin1Char('"'))
                    ++i; // a doubled quote inside quotes is a literal quote
                else
                    insideQuotes = !insideQuotes;
            }
            backslashes = 0;
            continue;
        }
        backslashes = 0;
        if (!insideQuotes && c == QLatin1Char(' ') && commandTail.midRef(i, separator.size()) == separator)
            return i + separator.size();
    }
    return -1;
}

} // namespace Zindle
