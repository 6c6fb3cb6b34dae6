// System DLLs by name, from the system folder only, and a delay-load hook that never lets the C
// runtime fall back to the default search order.
#include "app/system_dlls_win.h"

#include <cstring>

namespace Zindle {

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
    if (HMODULE module = loadSystemDll(info->szDll))
        return reinterpret_cast<FARPROC>(module);
    // A null answer would make the helper load the DLL itself with the default search order,
    // which starts in the program's folder. Fail closed instead, exactly as the helper fails
    // when a DLL cannot be found anywhere: the call that needed the DLL never returns.
    info->dwLastError = ERROR_MOD_NOT_FOUND;
    ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(info);
    ::RaiseException(DelayLoadFailure, 0, 1, &argument);
    return nullptr;
}

} // namespace Zindle
