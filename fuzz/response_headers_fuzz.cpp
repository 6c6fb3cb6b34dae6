// Fuzzes the response-header handling and the entity tag's way into the local version list: the
// input is a header block, one line per LF, handed line by line to the header sink's splitter.
// Invariants: a stored name and value are pieces of the trimmed line, neither holds ": "; the
// ETag received comes back unchanged from the tag line of the local list and goes out in the
// next request's If-None-Match line as the very bytes that came (or not at all, when it holds a
// CR or NUL); and whatever the tag, the list read from the local copy is the body's list.
#include "engine/install_engine.h"
#include "engine/version_list_file_p.h"
#include "fuzz_support.h"
#include "net/http_transfer.h"

#include <QBuffer>
#include <QMap>

using namespace Zindle;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    scratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QByteArray body =
        "<?xml version=\"1.0\"?>\n<Versions><Version version=\"1.0.2\" prefetch=\"true\"/>"
        "<Version version=\"1.0.1\"/></Versions>\n";
    static const QString root = scratchFolder() + QStringLiteral("/root");
    const QByteArray block(reinterpret_cast<const char *>(data), int(size));

    QMap<QString, QString> headers;
    for (const QByteArray &piece : block.split('\n')) {
        const QByteArray line = piece + '\n';
        QString name;
        QString value;
        splitResponseHeaderLine(line, &name, &value);
        const QString text = QString::fromLatin1(line).trimmed();
        FUZZ_CHECK(!name.contains(QLatin1String(": ")) && !value.contains(QLatin1String(": ")), text);
        FUZZ_CHECK(text.startsWith(name), text);
        if (!value.isEmpty())
            FUZZ_CHECK(text.startsWith(name + QLatin1String(": ") + value), text);
        headers.insert(name, value);
    }

    const QString tag = headers.value(QStringLiteral("ETag"));
    QByteArray content = versionListContent(tag, body);
    if (tag.isEmpty())
        FUZZ_CHECK(content == body, QStringLiteral("a tag line without a tag"));
    QBuffer file(&content);
    file.open(QIODevice::ReadOnly);
    const QString stored = readStoredTag(&file);
    FUZZ_CHECK(stored == tag, tag);
    const QByteArray sent = requestHeaderLine(QStringLiteral("If-None-Match"), stored);
    if (tag.contains(QLatin1Char('\r')) || tag.contains(QChar(0)))
        FUZZ_CHECK(sent.isEmpty(), tag);
    else
        FUZZ_CHECK(sent == "If-None-Match: " + tag.toLatin1(), tag);
    file.seek(0);
    InstallEngine engine(root);
    FUZZ_CHECK(engine.parseVersionList(&file), tag);
    FUZZ_CHECK(engine.versions().size() == 2 && engine.versions().at(0).version() == QLatin1String("1.0.2") &&
                   engine.versions().at(0).prefetch() &&
                   engine.versions().at(1).version() == QLatin1String("1.0.1"),
               tag);
    return 0;
}
