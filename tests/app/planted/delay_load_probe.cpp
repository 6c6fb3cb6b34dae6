// A program with Zindle.exe's delay-load hook whose one delay-loaded DLL,
// "zindle_beside_probe.dll", lies beside it and in no system folder (the test puts a planted DLL
// there under that name). It calls a function of that DLL: with the hook failing closed the call
// raises the delay-load failure, which ends the program with 3; a hook that let the C runtime
// search on would load the planted DLL and the program would end with 0.
#include "app/system_dlls_win.h"

#include <windows.h>

using namespace Zindle;

extern "C" {
PfnDliHook __pfnDliNotifyHook2 = loadDelayedDllFromSystemFolder;
}

extern "C" DWORD WINAPI timeGetTime(void); // delay-imported from zindle_beside_probe.dll

namespace {

LONG CALLBACK endOnDelayLoadFailure(EXCEPTION_POINTERS *exception)
{
    if (exception->ExceptionRecord->ExceptionCode == DelayLoadFailure)
        ::ExitProcess(3);
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

int main()
{
    ::AddVectoredExceptionHandler(1, endOnDelayLoadFailure);
    timeGetTime();
    return 0;
}
