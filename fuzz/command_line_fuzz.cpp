// Fuzzes the command-line builder against the Windows argument rules and the registry reader.
// The input is a program path and arguments separated by NUL bytes. Invariants: the argument
// rules give every argument back (split(build(program, args)) == program, args); the registry
// reader (splitCommandString) gives the program back from an "uninstall" command line when the
// program is a possible Windows path without double quotes; the command tail of a built line
// is the arguments' part; a " -- " found in it stands where an argument "--" was written.
#include "fuzz_support.h"
#include "platform/locations.h"
#include "platform/process.h"

#include <QStringList>

using namespace Zindle;

namespace {

// A character that a Windows file name may hold (no control character, none of <>"|?*).
bool possibleInPath(QChar c)
{
    const ushort u = c.unicode();
    return u >= 0x20 && u != '<' && u != '>' && u != '"' && u != '|' && u != '?' && u != '*';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QStringList pieces = fuzzText(data, size).split(QChar(0));
    const QString program = pieces.first();
    const QStringList arguments = pieces.mid(1);

    const QString fixedProgram = QStringLiteral("C:/Program Files/Zindle/Zindle.exe");
    const QString line = buildCommandLine(fixedProgram, arguments);
    const QStringList split = splitCommandLine(line);
    FUZZ_CHECK(!split.isEmpty() && split.first() == QStringLiteral("C:\\Program Files\\Zindle\\Zindle.exe"),
               line);
    FUZZ_CHECK(split.mid(1) == arguments, line);

    // The start-up code drops every character up to a blank after the program, control
    // characters included, as Windows' does; the tail is exact when the first argument starts
    // with something else.
    const QString tail = commandTailOf(line);
    if (arguments.isEmpty() || arguments.first().isEmpty() || arguments.first().at(0).unicode() > ' ')
        FUZZ_CHECK(tail == buildCommandLine(QString(), arguments).mid(1), tail);
    const int separator = separatorEnd(tail);
    if (separator >= 0)
        FUZZ_CHECK(arguments.contains(QStringLiteral("--")), tail);

    bool pathLike = !program.isEmpty() && !program.trimmed().isEmpty();
    for (const QChar c : program)
        pathLike = pathLike && possibleInPath(c);
    // Windows drops blanks at the ends of a path; the reader cannot keep them either.
    if (pathLike && program == program.trimmed()) {
        const QString registryValue = buildCommandLine(program, {QStringLiteral("uninstall")});
        const QStringList read = splitCommandString(registryValue);
        const QString expected = QString(program).replace(QLatin1Char('/'), QLatin1Char('\\'));
        FUZZ_CHECK(read == (QStringList{expected, QStringLiteral("uninstall")}), registryValue);
    }
    return 0;
}
