// The desktop shortcut to the installed launcher, made through the Shell's link object.
#include "engine/install_engine.h"
#include "engine/installation_files.h"
#include "platform/handles.h"

#include <QDir>
#include <QStandardPaths>

#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

namespace Zindle {

// Makes a Shell link to the root's launcher, using the launcher's first icon, and saves it under
// ShortcutFileName on the desktop. Returns false only when the link object or its IPersistFile
// cannot be obtained.
bool InstallEngine::createDesktopShortcut()
{
    ComPointer<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  link.outAsVoid())))
        return false;
    const std::wstring program = clientExecutablePath().toStdWString();
    link->SetPath(program.c_str());
    link->SetIconLocation(program.c_str(), 0);
    link->SetDescription(L"Zindle");

    ComPointer<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.outAsVoid())))
        return false;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const std::wstring shortcut =
        QDir::toNativeSeparators(desktop + QLatin1Char('/') + ShortcutFileName).toStdWString();
    // TRUE makes the saved path the link object's current file.
    file->Save(shortcut.c_str(), TRUE);

    ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return true;
}

} // namespace Zindle
