// The Windows entry point of Zindle.exe: builds the argument list from the process command line
// and hands the command tail to the chosen job; the job's result is the exit code.
#include "app/entry.h"
#include "app/system_dlls_win.h"

#include "platform/process.h"

#include <windows.h>

// Zindle.exe is often started from a downloads folder, where anyone may have placed a DLL named
// like a system one. Its import table names only known DLLs (always mapped from the system
// folder); the other system DLLs it uses are delay-loaded, and the C runtime's delay-load helper
// reads this hook before each of them, which loads it from the system folder only. It is set
// before any code runs, so a load during static initialisation goes through it too. (The
// process-wide DLL search order is left alone: the client started in this process relies on it.)
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = Zindle::loadDelayedDllFromSystemFolder;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandTail, int)
{
    // Nothing is loaded from the current directory by name.
    ::SetDllDirectoryW(L"");
    return Zindle::runEntry(commandTail, Zindle::processArguments());
}
