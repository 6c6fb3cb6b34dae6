// Where the setup tool finds itself, its per-user data, the default installation folder and the
// registered installation, and the three registry stores it writes to.
#include "platform/locations.h"
#include "platform/handles.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <QDir>

#include <vector>

const QString InstallFolderSuffix = QStringLiteral("/tarvik/zindle");

namespace {

// The per-user roaming application-data folder with forward slashes, nothing appended.
QString roamingAppData()
{
    CoTaskMemString path;
    QString result;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, path.out())) && path.get())
        result = QDir::fromNativeSeparators(QString::fromWCharArray(path.get()));
    if (result.isEmpty())
        result = QDir::homePath() + QStringLiteral("/AppData/Roaming");
    while (result.size() > 3 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

} // namespace

QFileInfo executableInfo()
{
    // MAX_PATH is enough for nearly every installation; a longer path is truncated by the
    // system, so the buffer grows until the whole path fits rather than using a cut path.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0)
            return QFileInfo();
        if (length < buffer.size())
            return QFileInfo(QDir::fromNativeSeparators(QString::fromWCharArray(buffer.data(), int(length))));
        if (buffer.size() >= 32768)
            return QFileInfo();
        buffer.resize(buffer.size() * 2);
    }
}

QString executableDirectory()
{
    const QFileInfo info = executableInfo();
    return info.filePath().isEmpty() ? QString() : info.absolutePath();
}

QString dataDirectory()
{
    return roamingAppData() + QStringLiteral("/tarvik/qe");
}

QString defaultInstallDirectory()
{
    return QDir::toNativeSeparators(roamingAppData() + InstallFolderSuffix);
}

bool denotesSameFile(const QFileInfo &a, const QFileInfo &b)
{
    if (a.filePath().isEmpty() || b.filePath().isEmpty())
        return false;
    if (a.absoluteFilePath() == b.absoluteFilePath())
        return true;
    const QString canonicalA = a.canonicalFilePath();
    const QString canonicalB = b.canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA.compare(canonicalB, Qt::CaseInsensitive) == 0;
}

QString registeredProgram()
{
    UninstallStore store;
    if (!store.childGroups().contains(QStringLiteral("qe"), Qt::CaseSensitive))
        return QString();
    store.beginGroup(QStringLiteral("qe"));
    const QStringList arguments =
        splitCommandString(store.value(QStringLiteral("UninstallString")).toString());
    store.endGroup();
    if (arguments.isEmpty())
        return QString();
    const QString program = arguments.first();
    return QFileInfo::exists(program) ? program : QString();
}

QStringList splitCommandString(const QString &text)
{
    QStringList result;
    QString token;
    int quotes = 0;
    bool insideQuotes = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            if (++quotes == 3) {
                token += c;
                quotes = 0;
            }
            continue;
        }
        if (quotes == 1)
            insideQuotes = !insideQuotes;
        quotes = 0;
        if (!insideQuotes && c.isSpace()) {
            if (!token.isEmpty())
                result.append(token);
            token.clear();
        } else {
            token += c;
        }
    }
    if (!token.isEmpty())
        result.append(token);
    return result;
}

UninstallStore::UninstallStore()
    : QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Microsoft"),
                QStringLiteral("Windows"))
{
    beginGroup(QStringLiteral("CurrentVersion/Uninstall"));
}

ProtocolStore::ProtocolStore()
    : QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Classes"),
                QStringLiteral("qe"))
{
}

ProductStore::ProductStore()
    : QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("tarvik"), QStringLiteral("qe"))
{
}
