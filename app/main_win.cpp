// The Windows entry point of Zindle.exe: limits where DLLs come from, builds the argument list
// from the process command line and hands the command tail to the chosen job; the job's result is
// the exit code.
#include "app/entry.h"

#include "platform/process.h"

#include <windows.h>

namespace {

// Zindle.exe is often started from a downloads folder, where anyone may have placed a DLL named
// like a system one. Its import table names only known DLLs (always mapped from the system
// folder); every other system DLL is delay-loaded, and from here on a DLL loaded by name comes
// from System32 only, never from the executable's folder or the current directory.
void loadDllsFromSystemFolderOnly()
{
    ::SetDllDirectoryW(L"");
    using SetDefaultDirectories = BOOL(WINAPI *)(DWORD);
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const auto setDefault = reinterpret_cast<SetDefaultDirectories>(
        reinterpret_cast<void *>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDefault)
        setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandTail, int)
{
    loadDllsFromSystemFolderOnly();
    return runEntry(commandTail, processArguments());
}
