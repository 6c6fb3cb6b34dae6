// Fuzzes the decoding of the manifest's hash text. Invariants: the bytes are the text's
// hexadecimal digits read in pairs from the end, an odd leading digit a byte of its own; so
// their hexadecimal form is those digits (with a leading zero for an odd count), and other
// characters change nothing.
#include "fuzz_support.h"
#include "net/package_info.h"

using namespace Zindle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzzText(data, size);
    QString digits;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))
            digits += c.toLower();
    }
    const QByteArray decoded = decodeHashText(text);
    FUZZ_CHECK(decoded.size() == (digits.size() + 1) / 2, QString::number(decoded.size()));
    const QString expected = digits.size() % 2 ? QLatin1Char('0') + digits : digits;
    FUZZ_CHECK(QString::fromLatin1(decoded.toHex()) == expected, expected);
    FUZZ_CHECK(decodeHashText(digits) == decoded, digits);
    return 0;
}
