// The update check: makes sure the installation root exists (through an elevated copy of this
// program when the caller allows it), fetches the version list with a conditional request on the
// entity tag stored in the first line of the local versions.xml, and fills the versions list.
#include "engine/install_engine.h"

#include "engine/version_list_file.h"
#include "net/http_transfer.h"
#include "platform/endpoints.h"
#include "platform/locations.h"
#include "platform/process.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

QUrl updateServerUrl(const QString &path)
{
    QUrl url(endpoints().updateBase);
    url.setPath(url.path() + path);
    return url;
}

// Replaces the local list by the server's answer: the tag line (when the server sent a tag), then
// the body. False when anything could not be written completely; the file is then emptied, so
// that a partial list never stands behind a stored tag that the server would confirm with 304.
bool storeVersionList(QFile &file, const QString &entityTag, const QByteArray &body)
{
    const QByteArray content = versionListContent(entityTag, body);
    bool written = file.resize(0) && file.seek(0) && file.write(content) == content.size() && file.flush();
    if (!written) {
        file.resize(0);
        return false;
    }
    return true;
}

} // namespace

bool InstallEngine::checkForUpdates(bool allowElevation)
{
    observer_->notify(1, 0, QStringLiteral("检查环境"), 0.01f);

    const QString rootPath = root_.absolutePath();
    const bool rootExists =
        QFileInfo(rootPath).isDir() || QDir().mkpath(rootPath) || (allowElevation && createRootElevated());
    if (!rootExists) {
        observer_->notify(1, -3, QStringLiteral("创建安装目录失败"), 0.01f);
        return false;
    }

    observer_->notify(1, 0, QStringLiteral("检查版本"), 0.02f);

    QFile file(root_.absoluteFilePath(QStringLiteral("versions.xml")));
    if (!file.open(QIODevice::ReadWrite)) {
        observer_->notify(1, -2, QStringLiteral("打开版本文件失败"), 0.02f);
        return false;
    }

    versions_.clear();
    selectedIndex_ = -1;

    QBuffer body;
    body.open(QIODevice::WriteOnly);
    HttpTransfer transfer;
    transfer.prepare(updateServerUrl(QStringLiteral("/bin/versions.xml")), &body, ProxyMode::System,
                     QString());
    const QString storedTag = readStoredTag(&file);
    if (!storedTag.isEmpty())
        transfer.setRequestHeader(QStringLiteral("If-None-Match"), storedTag);

    const int status = transfer.perform();
    if (status == 200) {
        if (!storeVersionList(file, transfer.responseHeader(QStringLiteral("ETag")), body.data())) {
            // The local list is the version file of this check; one that cannot be written is
            // reported like one that cannot be opened.
            observer_->notify(1, -2, QStringLiteral("打开版本文件失败"), 0.02f);
            return false;
        }
        file.seek(0);
        return parseVersionList(&file);
    }
    if (status == 304) {
        file.seek(0);
        return parseVersionList(&file);
    }
    observer_->notify(1, -1, QStringLiteral("检查版本失败"), 0.02f);
    return false;
}

bool InstallEngine::createRootElevated()
{
    const QString rootPath = root_.absolutePath();
    runElevatedAndWait(executableInfo().absoluteFilePath(),
                       {QStringLiteral("createDirectory"), QDir::toNativeSeparators(rootPath)});
    return QFileInfo(rootPath).isDir();
}
