// System DLLs by name, from the system folder only.
#include "app/system_dlls_win.h"

#include <cstring>

HMODULE loadSystemDll(const char *name)
{
    if (!name || !*name)
        return nullptr;
    HMODULE module = ::LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module || ::GetLastError() != ERROR_INVALID_PARAMETER)
        return module;
    // A system without the LOAD_LIBRARY_SEARCH flags: the full path in the system folder.
    char path[MAX_PATH];
    const UINT length = ::GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length + 1 + std::strlen(name) >= MAX_PATH)
        return nullptr;
    path[length] = '\\';
    std::strcpy(path + length + 1, name);
    return ::LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

FARPROC WINAPI loadDelayedDllFromSystemFolder(unsigned notification, PDelayLoadInfo info)
{
    if (notification != dliNotePreLoadLibrary || !info)
        return nullptr;
    return reinterpret_cast<FARPROC>(loadSystemDll(info->szDll));
}
