// Test helper: loads the module named by its first argument, creates the file named by its
// second argument once the module is loaded, and keeps running until the file named by its third
// argument exists (at most a minute). Exit code 0, or 1 when the module did not load.
#include "platform/handles.h"

#include <windows.h>

#include <shellapi.h>

using namespace Zindle;

int main()
{
    int count = 0;
    wchar_t **arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments || count < 4)
        return 2;
    const UniqueModule module(::LoadLibraryW(arguments[1]));
    if (!module)
        return 1;
    // The file tells the test that the module is loaded; it is closed at once.
    UniqueHandle ready(::CreateFileW(arguments[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ready.reset();
    for (int i = 0; i < 600 && ::GetFileAttributesW(arguments[3]) == INVALID_FILE_ATTRIBUTES; ++i)
        ::Sleep(100);
    return 0;
}
