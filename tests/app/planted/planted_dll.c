/* A DLL planted beside Zindle.exe under the name of a system DLL: when it is loaded it appends
 * its own file name to the file named by ZINDLE_PLANTED_RECORD. It exports every function name
 * of the DLL it stands in for (all of them one stub), so a process that imports it statically
 * starts and the load is recorded. */
#include <windows.h>

int plantedStub(void)
{
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t record[MAX_PATH];
    wchar_t name[MAX_PATH];
    if (!GetEnvironmentVariableW(L"ZINDLE_PLANTED_RECORD", record, MAX_PATH) ||
        !GetModuleFileNameW(self, name, MAX_PATH))
        return TRUE;
    HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return TRUE;
    char line[MAX_PATH * 3 + 2];
    int length = WideCharToMultiByte(CP_UTF8, 0, name, -1, line, MAX_PATH * 3, NULL, NULL);
    if (length > 0) {
        line[length - 1] = '\n';
        DWORD written;
        WriteFile(file, line, (DWORD)length, &written, NULL);
    }
    CloseHandle(file);
    return TRUE;
}
