// Launching the client in this process: loading a version's entry module and finding its entry
// function, with the version directory as current directory, DLL directory and first entry of
// "PATH"; and telling whether a running client holds a version's entry module.
#include "engine/install_engine.h"

#include "platform/handles.h"

#include <QDir>

#include <windows.h>

#include <string>

namespace Zindle {

namespace {

// An environment variable holds at most 32767 characters counting its terminating null, so its
// value at most this many (a longer value is cut or refused by the system).
const int MaximumVariableLength = 32766;

// The new "PATH": the version directory, a semicolon, and the previous value. When the whole
// text would not fit into a variable, the previous value is cut after its last complete entry
// that still fits, so that no directory of it is ever named half.
std::wstring prefixedPath(const std::wstring &directory)
{
    std::wstring previous;
    const DWORD needed = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (needed > 0) {
        previous.resize(needed);
        const DWORD length = ::GetEnvironmentVariableW(L"PATH", &previous[0], needed);
        previous.resize(length < needed ? length : 0);
    }
    std::wstring value = directory + L';' + previous;
    if (value.size() <= size_t(MaximumVariableLength))
        return value;
    value.resize(MaximumVariableLength);
    const size_t lastSeparator = value.find_last_of(L';');
    value.resize(lastSeparator + 1); // the separator right after the version directory at least
    return value;
}

} // namespace

CommandHandler InstallEngine::loadEntryFunction()
{
    for (ClientVersion &version : versions_) {
        if (version.loadManifest())
            return version.resolveEntryFunction();
    }
    return nullptr;
}

CommandHandler ClientVersion::resolveEntryFunction()
{
    if (versionDirectory_.isEmpty())
        return nullptr;
    if (entryFile_.isEmpty() && !loadManifest())
        return nullptr;

    const std::wstring directory = QDir::toNativeSeparators(versionDirectory_).toStdWString();
    ::SetCurrentDirectoryW(directory.c_str());
    ::SetDllDirectoryW(directory.c_str());

    const std::wstring modulePath = QDir::toNativeSeparators(entryFilePath()).toStdWString();
    UniqueModule module(::LoadLibraryExW(modulePath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module)
        return nullptr;
    const QByteArray name = entryFunction_.toUtf8();
    const FARPROC function = ::GetProcAddress(module.get(), name.constData());
    if (!function)
        return nullptr; // the module is freed with its owner

    ::SetEnvironmentVariableW(L"PATH", prefixedPath(directory).c_str());
    module.release(); // the client runs from it for the rest of the process's life
    return reinterpret_cast<CommandHandler>(reinterpret_cast<void *>(function));
}

bool ClientVersion::isEntryModuleFree() const
{
    const QString path = entryFilePath();
    if (path.isEmpty())
        return false;
    const UniqueHandle file(::CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(),
                                          GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.isValid();
}

} // namespace Zindle
