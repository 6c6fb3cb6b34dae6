// Fuzzes the manifest reader (ClientVersion::parseManifest). Invariants: an accepted manifest
// names both entry values, every package name and version is one harmless segment and the
// package folder lies directly in the data directory's packages folder (or is the data directory), and the
// entry file lies inside the version folder; a rejected one leaves the version as it was.
#include "engine/client_version.h"
#include "fuzz_support.h"
#include "net/safe_names.h"
#include "platform/locations.h"

#include <QDir>

using namespace Zindle;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    scratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QDir root(scratchFolder() + QStringLiteral("/root"));
    static const QString packagesFolder = dataDirectory() + QStringLiteral("/packages/");
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    ClientVersion version(root, nullptr, QStringLiteral("1.0.2"), QString());
    const QString folder = version.versionDirectory();
    FUZZ_CHECK(!folder.isEmpty(), QStringLiteral("no version folder"));
    if (!version.parseManifest(bytes)) {
        FUZZ_CHECK(version.manifestBytes().isEmpty() && version.packages().isEmpty() &&
                       version.entryFile().isEmpty() && version.entryFilePath().isEmpty(),
                   QStringLiteral("a rejected manifest changed the version"));
        return 0;
    }
    FUZZ_CHECK(version.manifestBytes() == bytes, QStringLiteral("accepted bytes differ"));
    FUZZ_CHECK(!version.entryFile().isEmpty() && !version.entryFunction().isEmpty(), version.entryFile());
    const QString entry = version.entryFilePath();
    FUZZ_CHECK(entry.startsWith(folder + QLatin1Char('/')) && entry.size() > folder.size() + 1, entry);
    FUZZ_CHECK(QDir::cleanPath(entry) == entry, entry);
    for (const PackageInfo &package : version.packages()) {
        FUZZ_CHECK(isSafeSegment(package.name) && isSafeSegment(package.version),
                   package.name + QLatin1Char(' ') + package.version);
        // Every record names its own folder in the package cache, made or not.
        FUZZ_CHECK(package.packageDirectory == packagesFolder + package.name, package.packageDirectory);
        FUZZ_CHECK(package.finalFilePath() ==
                       package.packageDirectory + QLatin1Char('/') + package.version + QStringLiteral(".7z"),
                   package.finalFilePath());
    }
    return 0;
}
