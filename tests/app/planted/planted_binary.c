/* Executables with one planted fault each, for the checks that guard the product binary
 * (tests/net/check_*.sh, check_delay_imports.py, tests/app/check_fault_names.py): each check
 * must fail on its fixture, so a check that no longer looks cannot pass unnoticed.
 *   PLANTED_IMPORT  imports a DLL that is not a known DLL (winhttp) through its import table
 *   PLANTED_EXPORT  exports checkConnective, but with ordinal 2 (the linker numbers the exports
 *                   in the order of their names, and "PlantedFirst" comes first)
 *   PLANTED_DELAY   delay-loads winmm through a table that asks for the decorated name
 *   PLANTED_FAULT   carries the fault-injection variable name of the test build */
#include <windows.h>

#ifdef PLANTED_IMPORT
#include <winhttp.h>
#endif

#ifdef PLANTED_EXPORT
__declspec(dllexport) int checkConnective(void)
{
    return 1;
}
__declspec(dllexport) int PlantedFirst(void)
{
    return 0;
}
#endif

#ifdef PLANTED_DELAY
DWORD WINAPI timeGetTime(void);
#endif

int main(int argc, char **argv)
{
    (void)argv;
    if (argc > 100) {
#ifdef PLANTED_IMPORT
        return WinHttpCheckPlatform() ? 1 : 0;
#endif
#ifdef PLANTED_DELAY
        return (int)timeGetTime();
#endif
#ifdef PLANTED_FAULT
        return GetEnvironmentVariableA("ZINDLE_FAULT_STEP", NULL, 0) ? 1 : 0;
#endif
    }
    return 0;
}
