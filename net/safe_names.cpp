// Checks for names that come from the update server before they become paths.
#include "net/safe_names.h"

namespace Zindle {

namespace {

// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9, alone or with any extension, in any letter case.
bool isReservedDeviceName(const QString &segment)
{
    // The stem is the text before the first dot, upper-cased, so "nul.tar.gz" and "Com1.log" both
    // match.
    const int dot = segment.indexOf(QLatin1Char('.'));
    const QString stem = (dot < 0 ? segment : segment.left(dot)).toUpper();
    if (stem == QLatin1String("CON") || stem == QLatin1String("PRN") || stem == QLatin1String("AUX") ||
        stem == QLatin1String("NUL"))
        return true;
    // Only four-character stems count, so "COM0" and "COM10" are not reserved.
    return stem.size() == 4 &&
           (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) &&
           stem.at(3) >= QLatin1Char('1') && stem.at(3) <= QLatin1Char('9');
}

} // namespace

bool isSafeSegment(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Characters below the space and DEL are rejected.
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
    // The text is not empty here, because that was checked above.
    const QChar last = text.back();
    if (last == QLatin1Char('.') || last == QLatin1Char(' '))
        return false;
    return !isReservedDeviceName(text);
}

bool isSafeVersionString(const QString &text)
{
    // Unlike isSafeSegment, the empty string is accepted.
    return text.isEmpty() || isSafeSegment(text);
}

bool isSafeRelativePath(const QString &text)
{
    if (text.isEmpty())
        return false;
    int start = 0;
    // i runs up to text.size() so that the last segment is also checked. A separator at either end
    // or a doubled one leaves an empty segment that isSafeSegment rejects: "a//b" fails on "".
    for (int i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text.at(i) != QLatin1Char('/') && text.at(i) != QLatin1Char('\\'))
            continue;
        if (!isSafeSegment(text.mid(start, i - start)))
            return false;
        start = i + 1;
    }
    return true;
}

} // namespace Zindle
