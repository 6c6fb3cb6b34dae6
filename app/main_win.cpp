// The Windows entry point of Zindle.exe: builds the argument list from the process command line
// and hands the command tail to the chosen job; the job's result is the exit code.
#include "app/entry.h"

#include "platform/process.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandTail, int)
{
    return runEntry(commandTail, processArguments());
}
