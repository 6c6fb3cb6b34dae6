// Fuzzes the conversion of system proxy lists into libcurl's proxy text. Invariants: the entries
// stay as many and in their order (";" separates them in both); "DIRECT" becomes empty; an entry
// without "=" is kept as it is; a "scheme=host" entry without "://" becomes "scheme://host"; an
// entry that has both keeps what follows its first "=".
#include "fuzz_support.h"
#include "net/connectivity.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString list = fuzzText(data, size);
    const QString converted = convertProxyList(list);
    if (list.isEmpty()) {
        FUZZ_CHECK(converted.isEmpty(), converted);
        return 0;
    }
    const QStringList entries = list.split(QLatin1Char(';'));
    const QStringList out = converted.split(QLatin1Char(';'));
    FUZZ_CHECK(out.size() == entries.size(), converted);
    for (int i = 0; i < entries.size(); ++i) {
        const QString &entry = entries.at(i);
        const QString &result = out.at(i);
        const int equals = entry.indexOf(QLatin1Char('='));
        if (entry == QLatin1String("DIRECT"))
            FUZZ_CHECK(result.isEmpty(), result);
        else if (equals < 0)
            FUZZ_CHECK(result == entry, result);
        else if (!entry.contains(QLatin1String("://")))
            FUZZ_CHECK(result == QString(entry).replace(QLatin1String("="), QLatin1String("://")), result);
        else
            FUZZ_CHECK(result == entry.mid(equals + 1), result);
    }
    return 0;
}
