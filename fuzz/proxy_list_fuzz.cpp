// Fuzzes the choice of a proxy from a system proxy list, for both schemes. Invariants: the answer
// is one entry's proxy, so it holds no separator (";" or white space) and appears in the list
// (a SOCKS entry may gain "socks4://" in front); an entry named for the scheme wins over plain
// and SOCKS entries; a list of nothing but "DIRECT" gives no proxy.
#include "fuzz_support.h"
#include "net/connectivity.h"

#include <QRegularExpression>
#include <QStringList>

using namespace Zindle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    const QString list = fuzzText(data, size);
    const QStringList entries = list.split(separators, Qt::SkipEmptyParts);
    for (const QString scheme : {QStringLiteral("http"), QStringLiteral("https")}) {
        const QString chosen = convertProxyList(list, scheme);
        FUZZ_CHECK(!chosen.contains(separators), chosen);
        if (!chosen.isEmpty()) {
            const QString bare = chosen.startsWith(QLatin1String("socks4://")) ? chosen.mid(9) : chosen;
            FUZZ_CHECK(list.contains(chosen) || list.contains(bare), chosen);
        }
        // The first entry named for the scheme decides.
        for (const QString &entry : entries) {
            const int equals = entry.indexOf(QLatin1Char('='));
            if (equals > 0 && entry.left(equals).toLower() == scheme) {
                FUZZ_CHECK(chosen == entry.mid(equals + 1), chosen);
                break;
            }
        }
        bool onlyDirect = !entries.isEmpty();
        for (const QString &entry : entries)
            onlyDirect = onlyDirect && entry == QLatin1String("DIRECT");
        if (onlyDirect)
            FUZZ_CHECK(chosen.isEmpty(), chosen);
    }
    return 0;
}
