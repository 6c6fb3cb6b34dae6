// Fuzzes the version list reader (InstallEngine::parseVersionList, an optional tag line first).
// Invariants: every listed version string is empty or one harmless segment, and its version
// directory is the root itself or a folder directly inside it; the result says whether the list
// holds anything.
#include "engine/install_engine.h"
#include "fuzz_support.h"
#include "net/safe_names.h"

#include <QBuffer>

using namespace Zindle;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    scratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString root = scratchFolder() + QStringLiteral("/root");
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    InstallEngine engine(root);
    const bool listed = engine.parseVersionList(&device);
    FUZZ_CHECK(listed == !engine.versions().isEmpty(), QStringLiteral("result and list disagree"));
    for (const ClientVersion &version : engine.versions()) {
        const QString text = version.version();
        FUZZ_CHECK(isSafeVersionString(text), text);
        const QString directory = version.versionDirectory();
        if (text.isEmpty())
            FUZZ_CHECK(directory == root, directory);
        else
            FUZZ_CHECK(directory == root + QLatin1Char('/') + text, directory);
    }
    return 0;
}
