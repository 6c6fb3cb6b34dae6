// Fuzzes the checks on names from the update server and from archives. Invariants: an accepted
// segment holds no separator, is not "." or "..", and joined to a base and cleaned is a folder
// directly in the base; an accepted relative path, its backslashes read as separators, joined to
// a base and cleaned stays under the base and keeps every segment; a version string is accepted
// exactly when it is empty or a safe segment.
#include "fuzz_support.h"
#include "net/safe_names.h"

#include <QDir>
#include <QStringList>

using namespace Zindle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString base = QStringLiteral("/base/root");
    const QString text = fuzzText(data, size);

    FUZZ_CHECK(isSafeVersionString(text) == (text.isEmpty() || isSafeSegment(text)), text);

    if (isSafeSegment(text)) {
        FUZZ_CHECK(!text.contains(QLatin1Char('/')) && !text.contains(QLatin1Char('\\')), text);
        FUZZ_CHECK(text != QLatin1String(".") && text != QLatin1String(".."), text);
        const QString joined = QDir::cleanPath(base + QLatin1Char('/') + text);
        FUZZ_CHECK(joined == base + QLatin1Char('/') + text, joined);
        FUZZ_CHECK(isSafeRelativePath(text), text);
    }

    if (isSafeRelativePath(text)) {
        const QString relative = QString(text).replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString joined = QDir::cleanPath(base + QLatin1Char('/') + relative);
        FUZZ_CHECK(joined.startsWith(base + QLatin1Char('/')), joined);
        FUZZ_CHECK(joined == base + QLatin1Char('/') + relative, joined);
        const QStringList segments = relative.split(QLatin1Char('/'));
        for (const QString &segment : segments)
            FUZZ_CHECK(isSafeSegment(segment), segment);
    }
    return 0;
}
