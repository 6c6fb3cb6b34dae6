// Loading system DLLs by name from the system folder only, never from the executable's folder
// (often a downloads folder, where anyone may have placed a DLL named like a system one).
#pragma once

#include <windows.h>

#include <delayimp.h>

namespace Zindle {

// Loads `name` (a bare file name such as "winhttp.dll") from System32, with the DLLs it depends
// on also looked for there. Null when it is not there or cannot be loaded.
HMODULE loadSystemDll(const char *name);

// The exception the C runtime's delay-load helper raises when a DLL cannot be loaded, and the
// hook raises in its place: its one argument points to the DelayLoadInfo.
constexpr DWORD DelayLoadFailure = VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND);

// The hook of the C runtime's delay-load helper (main_win.cpp installs it): before a delay-loaded
// DLL is loaded, loads it with loadSystemDll. Null for every other notification. When the DLL
// cannot be loaded from the system folder it raises DelayLoadFailure and does not return: a null
// answer would let the helper look for the DLL beside the program.
FARPROC WINAPI loadDelayedDllFromSystemFolder(unsigned notification, PDelayLoadInfo info);

} // namespace Zindle
