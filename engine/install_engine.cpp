// The engine's version list: reading versions.xml (with or without its tag line) into the list of
// ClientVersion records, and the selection that the installation makes from it.
#include "engine/install_engine.h"

#include "engine/installation_files.h"
#include "engine/signed_documents_p.h"
#include "engine/version_list_file_p.h"
#include "net/safe_names.h"

#include <QFile>
#include <QIODevice>
#include <QXmlStreamReader>

namespace Zindle {

InstallEngine::InstallEngine(const QString &rootPath, ProgressObserver *observer)
    : root_(QDir::cleanPath(QDir(QDir::fromNativeSeparators(rootPath)).absolutePath())),
      observer_(orNullObserver(observer))
{
}

const ClientVersion *InstallEngine::selectedVersion() const
{
    if (selectedIndex_ < 0 || selectedIndex_ >= versions_.size())
        return nullptr;
    return &versions_.at(selectedIndex_);
}

bool InstallEngine::loadCachedVersions()
{
    const QString listPath = root_.absoluteFilePath(VersionListFileName);
    // The signed channel: a stored signature must verify the stored list. A list without one is
    // from before the build had keys and is read as it always was (the next check replaces it
    // with a signed one).
    if (!channelKeys().isEmpty()) {
        const StoredList stored = checkStoredList(listPath);
        if (stored.present && !stored.signature.accepted()) {
            traceFailure(
                stageStepName(ReportStage::VersionCheck),
                failureAt(signatureFailure(stored.signature.check.verdict), storedSignaturePath(listPath)));
            return false;
        }
    }
    QFile file(listPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return parseVersionList(&file);
}

bool InstallEngine::parseVersionList(QIODevice *device)
{
    readStoredTag(device); // past the tag line, when there is one

    // A selection points into the old list; it does not survive the list.
    versions_.clear();
    selectedIndex_ = -1;

    QXmlStreamReader reader(device);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("Version"))
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (!attributes.hasAttribute(QLatin1String("version")))
            continue;
        const QString version = attributes.value(QLatin1String("version")).toString();
        // A version string becomes a directory name in the root: anything but one harmless
        // segment (or the empty string, the root itself) is skipped like a missing attribute.
        if (!isSafeVersionString(version))
            continue;
        versions_.append(
            ClientVersion(root_, observer_, version, attributes.value(QLatin1String("prefetch")).toString()));
    }
    return !versions_.isEmpty();
}

} // namespace Zindle
