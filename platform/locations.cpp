// Where the setup tool finds itself, its per-user data, the default installation folder and the
// registered installation, and the three registry stores it writes to. The two answers that only
// the system can give (the roaming folder, the running module) come from system_folders.h.
#include "platform/locations.h"

#include "platform/system_folders_p.h"

#include <QDir>

namespace Zindle {

const QString InstallFolderSuffix = QStringLiteral("/tarvik/zindle");

QString executableDirectory()
{
    // An empty QFileInfo means the module path could not be read. It is checked first so the
    // result is then empty, rather than an absolute path of nothing.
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

// The plain absolute-path comparison is case-sensitive. The canonical comparison catches links and
// case differences but yields empty strings for files that do not exist, which is why an empty
// canonicalA counts as no match.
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

// Only the first argument of the stored uninstall command is taken as the program. A registration
// whose file was since deleted reads as no registration.
QString registeredProgram()
{
    if (!InstallationUninstallEntry::exists())
        return QString();
    const QStringList arguments =
        splitCommandString(InstallationUninstallEntry().value(UninstallStringValue).toString());
    if (arguments.isEmpty())
        return QString();
    const QString program = arguments.first();
    return QFileInfo::exists(program) ? program : QString();
}

// Quote runs are counted, and each run takes effect at the next other character: one quote toggles
// quoting, two toggle twice and so leave it unchanged, and the third of a run adds a literal quote
// and restarts the count. For example, "a b" c gives ["a b", "c"]. Quotes pending at the end are
// dropped, and empty tokens are never appended.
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

InstallationUninstallEntry::InstallationUninstallEntry()
{
    beginGroup(QStringLiteral("qe"));
}

bool InstallationUninstallEntry::exists()
{
    // A fresh UninstallStore is read here, so the group "qe" is not entered and childGroups lists
    // the entries of the Uninstall key itself.
    return UninstallStore().childGroups().contains(QStringLiteral("qe"), Qt::CaseSensitive);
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

} // namespace Zindle
