// Loading system DLLs by name from the system folder only, never from the executable's folder
// (often a downloads folder, where anyone may have placed a DLL named like a system one).
#pragma once

#include <windows.h>

#include <delayimp.h>

// Loads `name` (a bare file name such as "winhttp.dll") from System32, with the DLLs it depends
// on also looked for there. Null when it is not there or cannot be loaded.
HMODULE loadSystemDll(const char *name);

// The hook of the C runtime's delay-load helper (main_win.cpp installs it): before a delay-loaded
// DLL is loaded, loads it with loadSystemDll. Null for every other notification, and when the DLL
// is not in the system folder.
FARPROC WINAPI loadDelayedDllFromSystemFolder(unsigned notification, PDelayLoadInfo info);
