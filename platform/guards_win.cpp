// The instance guard (a named mutex in the global namespace) and the running-process count
// (Toolhelp process and module snapshots) on Win32.
#include "platform/guards.h"

#include "platform/locations.h"

#include <windows.h>

#include <tlhelp32.h>

#include <QCryptographicHash>
#include <QDir>
#include <QUuid>
#include <QtEndian>

namespace Zindle {

namespace {

// The full path of the process's main executable, or empty when its modules cannot be listed.
QString mainModulePath(DWORD processId)
{
    UniqueHandle modules(::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId));
    if (!modules)
        return QString();
    MODULEENTRY32W module = {};
    module.dwSize = sizeof module;
    if (!::Module32FirstW(modules.get(), &module))
        return QString();
    return QDir::fromNativeSeparators(QString::fromWCharArray(module.szExePath));
}

} // namespace

int countRunningInstances(const QFileInfo &file)
{
    UniqueHandle processes(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!processes)
        return 0;
    const QString fileName = file.fileName();
    int count = 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(processes.get(), &entry); more;
         more = ::Process32NextW(processes.get(), &entry)) {
        if (QString::fromWCharArray(entry.szExeFile).compare(fileName, Qt::CaseInsensitive) != 0)
            continue;
        const QString path = mainModulePath(entry.th32ProcessID);
        if (!path.isEmpty() && denotesSameFile(QFileInfo(path), file))
            ++count;
    }
    return count;
}

QString instanceGuardName(const QString &name)
{
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5);
    const auto *d = reinterpret_cast<const uchar *>(digest.constData());
    const QUuid uuid(qFromLittleEndian<quint32>(d), qFromLittleEndian<quint16>(d + 4),
                     qFromLittleEndian<quint16>(d + 6), d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
    return QStringLiteral("Global\\%1").arg(uuid.toString());
}

OwnedMutex acquireInstanceGuard(const QString &name)
{
    const std::wstring mutexName = instanceGuardName(name).toStdWString();
    OwnedMutex mutex(::CreateMutexW(nullptr, TRUE, mutexName.c_str()));
    if (!mutex)
        return OwnedMutex();
    // Also when the mutex already existed: it is ours only if the wait succeeds at once.
    if (::WaitForSingleObject(mutex.get(), 0) != WAIT_OBJECT_0) {
        // Held elsewhere, or abandoned (then the wait made it ours): either way this run gives up.
        return OwnedMutex();
    }
    return mutex;
}

} // namespace Zindle
