// The Windows side of the end-to-end harness: what a user's shell and eyes do that X tools
// cannot. Subcommands (output files are UTF-8):
//   run RESULT -- PROGRAM ARGS   starts the program as a shell would, inside a job object named
//                                after its process id, so that the run's process tree can be told
//                                apart from every other process of the Wine server; writes
//                                "pid=N" to RESULT.pid at start; once the program has ended and
//                                then everything it started (or two minutes have passed since),
//                                "exit=N" (the program's, signed), "started=N" (processes the run
//                                started, its descendants included) and "left=N" (of those, how
//                                many still run); "start-failed=desktop N" and exit code 3,
//                                without starting anything, when no window can be made yet
//   dialogs OUT PID              one line per visible message box of the run PID's process tree:
//                                "title<TAB>text<TAB>left top right bottom of its OK button in
//                                screen coordinates"
//   close TITLE PID              posts WM_CLOSE to the top-level window with that title of the
//                                run's tree, as the taskbar does; exit code 1 when there is none
//   end PID                      terminates every process of the run's tree (a run that overran
//                                its time); exit code 1 when the run's job is gone
//   folders OUT                  desktop, roaming application data and temporary folders, one a line
//   edittext TITLE OUT PID       the text of the edit control of the run's window with that title
//   registry OUT KEY...          every value below the HKEY_CURRENT_USER keys, one a line:
//                                "key<TAB>name<TAB>sz|dword|other<TAB>data" ("@" for the default
//                                value); a key that exists but holds no value gives a line
//                                "key<TAB><TAB>key<TAB>"
//   deletekeys KEY...            removes the HKEY_CURRENT_USER keys with everything below them
#include "platform/handles.h"

#include <windows.h>

#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

using namespace Zindle;

namespace {

// How long "run" waits for what the program started once the program itself has ended.
const DWORD DrainLimitMs = 120000;

// The job of a run started by "run": named after the started process's id, open as long as the
// starter waits for the run.
std::wstring jobName(DWORD pid)
{
    return L"Local\\zindle-e2e-run-" + std::to_wstring(pid);
}

UniqueHandle openRunJob(const wchar_t *pid, DWORD access)
{
    return UniqueHandle(
        ::OpenJobObjectW(access, FALSE, jobName(DWORD(std::wcstoul(pid, nullptr, 10))).c_str()));
}

// Whether the window belongs to a process of the job.
bool windowInJob(HWND window, HANDLE job)
{
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
    BOOL inJob = FALSE;
    return process && ::IsProcessInJob(process.get(), job, &inJob) && inJob;
}

// The visible top-level window with this title of the job's processes; nullptr when there is none.
HWND findRunWindow(const wchar_t *title, HANDLE job)
{
    for (HWND window = ::FindWindowExW(nullptr, nullptr, nullptr, title); window;
         window = ::FindWindowExW(nullptr, window, nullptr, title)) {
        if (::IsWindowVisible(window) && windowInJob(window, job))
            return window;
    }
    return nullptr;
}

std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &bytes[0], size, nullptr, nullptr);
    return bytes;
}

bool writeFile(const std::wstring &path, const std::string &content)
{
    // Written under another name and moved into place, so a reader never sees half a file.
    const std::wstring partial = path + L".part";
    UniqueHandle file(::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        std::fprintf(stderr, "e2e_helper: cannot create %ls (error %lu)\n", partial.c_str(),
                     ::GetLastError());
        return false;
    }
    DWORD written = 0;
    if (!::WriteFile(file.get(), content.data(), DWORD(content.size()), &written, nullptr) ||
        written != content.size()) {
        std::fprintf(stderr, "e2e_helper: cannot write %ls (error %lu)\n", partial.c_str(), ::GetLastError());
        return false;
    }
    file.reset();
    if (!::MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        std::fprintf(stderr, "e2e_helper: cannot move %ls to %ls (error %lu)\n", partial.c_str(),
                     path.c_str(), ::GetLastError());
        return false;
    }
    return true;
}

std::wstring windowText(HWND window)
{
    const int length = ::GetWindowTextLengthW(window);
    std::wstring text(size_t(length) + 1, L'\0');
    text.resize(size_t(::GetWindowTextW(window, &text[0], length + 1)));
    return text;
}

// The text of another process's control: WM_GETTEXT is marshalled across processes, while
// GetWindowTextW would only give the text the system keeps for the window.
std::wstring controlText(HWND control)
{
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(control, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return std::wstring();
    std::wstring text(size_t(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(control, WM_GETTEXT, WPARAM(length + 1), reinterpret_cast<LPARAM>(&text[0]),
                          SMTO_ABORTIFHUNG, 5000, &copied);
    text.resize(size_t(copied));
    return text;
}

// Whether a top-level window can be made on this process's desktop (a hidden one, destroyed at
// once): under Wine, not before its desktop process is ready.
bool desktopTakesWindows()
{
    if (!::GetDesktopWindow())
        return false;
    const HWND probe = ::CreateWindowExW(0, L"Static", L"zindle-e2e-desktop-probe", WS_POPUP, 0, 0, 1, 1,
                                         nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (!probe)
        return false;
    ::DestroyWindow(probe);
    return true;
}

int run(const std::wstring &resultPath, int argc, wchar_t **argv, int first)
{
    // The program and its arguments come as separate arguments after "--"; the command line is
    // built as a shell would: the program in quotes, arguments quoted when they hold a blank.
    if (first >= argc)
        return 2;
    std::wstring commandLine = L"\"" + std::wstring(argv[first]) + L"\"";
    for (int i = first + 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        const bool quote = argument.empty() || argument.find_first_of(L" \t") != std::wstring::npos;
        commandLine += quote ? L" \"" + argument + L"\"" : L" " + argument;
    }
    // Wine's desktop process starts with the first program that needs the desktop after it last
    // closed, as that program's child: asked for here, it is never one of the run's processes.
    // A program that starts while the desktop process is still starting (or ending) gets no
    // window at all, so a window is made here first: once that worked, the desktop stays up as
    // long as this process waits for the run. When it does not work, the program is not started
    // and the harness starts the run again.
    if (!desktopTakesWindows()) {
        writeFile(resultPath, "start-failed=desktop " + std::to_string(::GetLastError()) + "\n");
        return 3;
    }
    // The program starts in this process's current directory, as from a shell; this process then
    // leaves it, since it waits on after the program ends, and an open current directory cannot be
    // removed (an uninstallation removes the folder it was started in).
    wchar_t directory[MAX_PATH + 1] = {};
    if (!::GetCurrentDirectoryW(MAX_PATH + 1, directory))
        directory[0] = L'\0';
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // Started suspended, so that it is in its job before it can start anything itself; whatever
    // it starts then belongs to the job too.
    if (!::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                          directory[0] ? directory : nullptr, &startup, &process)) {
        writeFile(resultPath, "start-failed=" + std::to_string(::GetLastError()) + "\n");
        return 3;
    }
    const UniqueHandle thread(process.hThread);
    const UniqueHandle child(process.hProcess);
    const UniqueHandle job(::CreateJobObjectW(nullptr, jobName(process.dwProcessId).c_str()));
    if (!job || !::AssignProcessToJobObject(job.get(), child.get())) {
        const DWORD error = ::GetLastError();
        ::TerminateProcess(child.get(), 1);
        writeFile(resultPath, "start-failed=job " + std::to_string(error) + "\n");
        return 3;
    }
    wchar_t system[MAX_PATH + 1] = {};
    if (::GetSystemDirectoryW(system, MAX_PATH + 1))
        ::SetCurrentDirectoryW(system);
    writeFile(resultPath + L".pid", "pid=" + std::to_string(process.dwProcessId) + "\n");
    ::ResumeThread(thread.get());
    ::WaitForSingleObject(child.get(), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(child.get(), &code);
    // What the run started ends too before the result is written (a temporary copy finishing an
    // uninstallation, Wine's helpers), so that a check after the result sees the work done; a
    // process that runs on (a client held open) is counted as left.
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    std::string counts = "started=unknown\nleft=unknown\n";
    const DWORD ended = ::GetTickCount();
    while (::QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &accounting,
                                       sizeof accounting, nullptr)) {
        counts = "started=" + std::to_string(accounting.TotalProcesses - 1) +
                 "\nleft=" + std::to_string(accounting.ActiveProcesses) + "\n";
        if (accounting.ActiveProcesses == 0 || ::GetTickCount() - ended > DrainLimitMs)
            break;
        ::Sleep(50);
    }
    writeFile(resultPath, "exit=" + std::to_string(int32_t(code)) + "\n" + counts);
    return 0;
}

struct DialogSearch
{
    HANDLE job;
    std::string out;
};

BOOL CALLBACK collectDialog(HWND window, LPARAM context)
{
    DialogSearch &search = *reinterpret_cast<DialogSearch *>(context);
    wchar_t className[64] = {};
    ::GetClassNameW(window, className, 64);
    if (wcscmp(className, L"#32770") != 0 || !::IsWindowVisible(window) || !windowInJob(window, search.job))
        return TRUE;
    // The message is the dialog's longest static text (its control id differs between systems).
    std::wstring text;
    for (HWND child = ::FindWindowExW(window, nullptr, L"Static", nullptr); child;
         child = ::FindWindowExW(window, child, L"Static", nullptr)) {
        const std::wstring candidate = controlText(child);
        if (candidate.size() > text.size())
            text = candidate;
    }
    RECT ok = {};
    if (HWND button = ::GetDlgItem(window, IDOK))
        ::GetWindowRect(button, &ok);
    search.out += utf8(windowText(window)) + "\t" + utf8(text) + "\t" + std::to_string(ok.left) + " " +
                  std::to_string(ok.top) + " " + std::to_string(ok.right) + " " + std::to_string(ok.bottom) +
                  "\n";
    return TRUE;
}

std::wstring knownFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)))
        return std::wstring();
    return path;
}

void dumpKey(HKEY parent, const std::wstring &path, const std::wstring &shown, std::string &out)
{
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return;
    const UniqueRegistryKey owner(opened);
    const HKEY key = owner.get();
    bool any = false;
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD nameLength = 16384, type = 0, size = 0;
        if (::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            break;
        std::vector<BYTE> data(size + 4, 0);
        nameLength = 16384;
        DWORD dataSize = size;
        ::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &dataSize);
        std::string value;
        std::string kind = "other";
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            kind = "sz";
            value = utf8(std::wstring(reinterpret_cast<const wchar_t *>(data.data())));
        } else if (type == REG_DWORD) {
            kind = "dword";
            value = std::to_string(*reinterpret_cast<const DWORD *>(data.data()));
        }
        out += utf8(shown) + "\t" + (nameLength ? utf8(std::wstring(name, nameLength)) : std::string("@")) +
               "\t" + kind + "\t" + value + "\n";
        any = true;
    }
    if (!any)
        out += utf8(shown) + "\t\tkey\t\n";
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (::RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        const std::wstring child(name, nameLength);
        dumpKey(key, child, shown + L"\\" + child, out);
    }
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2)
        return 2;
    const std::wstring command = argv[1];
    if (command == L"run" && argc >= 5 && std::wstring(argv[3]) == L"--")
        return run(argv[2], argc, argv, 4);
    if (command == L"dialogs" && argc == 4) {
        // A run whose job is gone has no windows left: an empty list.
        const UniqueHandle job = openRunJob(argv[3], JOB_OBJECT_QUERY);
        DialogSearch search = {job.get(), std::string()};
        if (job)
            ::EnumWindows(collectDialog, reinterpret_cast<LPARAM>(&search));
        return writeFile(argv[2], search.out) ? 0 : 1;
    }
    if (command == L"close" && argc == 4) {
        const UniqueHandle job = openRunJob(argv[3], JOB_OBJECT_QUERY);
        HWND window = job ? findRunWindow(argv[2], job.get()) : nullptr;
        return window && ::PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (command == L"end" && argc == 3) {
        const UniqueHandle job = openRunJob(argv[2], JOB_OBJECT_TERMINATE);
        return job && ::TerminateJobObject(job.get(), 1) ? 0 : 1;
    }
    if (command == L"registry" && argc >= 3) {
        std::string out;
        for (int i = 3; i < argc; ++i)
            dumpKey(HKEY_CURRENT_USER, argv[i], argv[i], out);
        return writeFile(argv[2], out) ? 0 : 1;
    }
    if (command == L"deletekeys" && argc >= 3) {
        for (int i = 2; i < argc; ++i)
            ::RegDeleteTreeW(HKEY_CURRENT_USER, argv[i]);
        return 0;
    }
    if (command == L"edittext" && argc == 5) {
        const UniqueHandle job = openRunJob(argv[4], JOB_OBJECT_QUERY);
        HWND window = job ? findRunWindow(argv[2], job.get()) : nullptr;
        // The path box is a popup Edit owned by the setup window (a layered window shows no
        // child controls), or else a child of it.
        HWND edit = nullptr;
        for (HWND candidate = ::FindWindowExW(nullptr, nullptr, L"Edit", nullptr); window && candidate;
             candidate = ::FindWindowExW(nullptr, candidate, L"Edit", nullptr)) {
            if (::GetWindow(candidate, GW_OWNER) == window) {
                edit = candidate;
                break;
            }
        }
        if (!edit && window)
            edit = ::FindWindowExW(window, nullptr, L"Edit", nullptr);
        return edit && writeFile(argv[3], utf8(controlText(edit))) ? 0 : 1;
    }
    if (command == L"folders" && argc == 3) {
        wchar_t temp[MAX_PATH + 1] = {};
        ::GetTempPathW(MAX_PATH + 1, temp);
        const std::string out = utf8(knownFolder(CSIDL_DESKTOPDIRECTORY)) + "\n" +
                                utf8(knownFolder(CSIDL_APPDATA)) + "\n" + utf8(temp) + "\n";
        return writeFile(argv[2], out) ? 0 : 1;
    }
    return 2;
}
