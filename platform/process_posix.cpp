// The native Linux build's splitting of Windows command lines (tests and fuzzing of the builder):
// the argument rules of CommandLineToArgvW written out, since there is no system to ask. The
// program name is taken up to the next quote (quoted) or blank; after it, blanks (space, tab)
// outside quotes separate arguments, 2n backslashes before a quote give n backslashes and a quote
// that opens or closes, 2n+1 give n backslashes and a literal quote, other backslashes are plain,
// and a third quote in a row is a literal quote.
#include "platform/locations.h"
#include "platform/process.h"

namespace Zindle {

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

} // namespace

QStringList splitCommandLine(const QString &commandLine)
{
    QStringList result;
    const int n = commandLine.size();
    if (n == 0) {
        const QFileInfo self = executableInfo();
        if (!self.filePath().isEmpty())
            result.append(self.absoluteFilePath());
        return result;
    }

    int i = 0;
    QString program;
    if (commandLine.at(0) == QLatin1Char('"')) {
        for (i = 1; i < n && commandLine.at(i) != QLatin1Char('"'); ++i)
            program += commandLine.at(i);
        if (i < n)
            ++i;
    } else {
        for (; i < n && !isBlank(commandLine.at(i)); ++i)
            program += commandLine.at(i);
    }
    result.append(program);

    for (;;) {
        while (i < n && isBlank(commandLine.at(i)))
            ++i;
        if (i >= n)
            break;
        QString argument;
        int quotes = 0;
        int backslashes = 0;
        while (i < n && !(quotes == 0 && isBlank(commandLine.at(i)))) {
            const QChar c = commandLine.at(i);
            if (c == QLatin1Char('\\')) {
                argument += c;
                ++backslashes;
                ++i;
                continue;
            }
            if (c != QLatin1Char('"')) {
                argument += c;
                backslashes = 0;
                ++i;
                continue;
            }
            if (backslashes % 2 == 0) {
                argument.chop(backslashes / 2);
                ++quotes;
            } else {
                argument.chop(backslashes / 2 + 1);
                argument += QLatin1Char('"');
            }
            backslashes = 0;
            for (++i; i < n && commandLine.at(i) == QLatin1Char('"'); ++i) {
                if (++quotes == 3) {
                    argument += QLatin1Char('"');
                    quotes = 0;
                }
            }
            if (quotes == 2)
                quotes = 0;
        }
        result.append(argument);
    }
    return result;
}

} // namespace Zindle
