// Checks for names that come from the update server before they become paths.
#include "net/safe_names.h"

#include <QRegularExpression>

bool isSafeSegment(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f)
            return false;
        switch (u) {
        case '/':
        case '\\':
        case ':':
        case '<':
        case '>':
        case '"':
        case '|':
        case '?':
        case '*':
            return false;
        default:
            break;
        }
    }
    const QChar last = text.back();
    if (last == QLatin1Char('.') || last == QLatin1Char(' '))
        return false;
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
                                             QRegularExpression::CaseInsensitiveOption);
    return !reserved.match(text).hasMatch();
}

bool isSafeVersionString(const QString &text)
{
    return text.isEmpty() || isSafeSegment(text);
}

bool isSafeRelativePath(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QStringList segments = text.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    for (const QString &segment : segments) {
        if (!isSafeSegment(segment))
            return false;
    }
    return true;
}
