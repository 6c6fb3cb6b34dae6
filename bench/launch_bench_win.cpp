// Benchmark program: the bare way to run the client, for bench/launch_benchmark.py to compare a
// plain start of the installed Zindle.exe with. It loads the client's entry module the way the
// launcher does (LoadLibraryExW with the altered search path), looks the entry function up by its
// UTF-8 name and calls it with an empty command tail, as a plain start gives; the function's
// result is the exit code (2 when the module or the function is missing).
// Built a second time with LAUNCH_BENCH_IMPORTS_USER32 (launch_bench_user32), it also imports
// user32 and gdi32 as Zindle.exe does, so that their start-up (costly under Wine) is paid by both.
#include <windows.h>

#include <cstdio>

namespace {

using EntryFunction = int(__cdecl *)(const wchar_t *);

} // namespace

int wmain(int argc, wchar_t **argv)
{
#ifdef LAUNCH_BENCH_IMPORTS_USER32
    // Never true; the calls keep both DLLs in the import table.
    if (argc > 1000)
        return ::GetSystemMetrics(SM_CXSCREEN) +
               int(reinterpret_cast<INT_PTR>(::GetStockObject(WHITE_BRUSH)));
#endif
    if (argc != 3) {
        std::fprintf(stderr, "usage: launch_bench MODULE_PATH FUNCTION_NAME\n");
        return 2;
    }
    HMODULE module = ::LoadLibraryExW(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    char name[512] = {};
    ::WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, name, sizeof name - 1, nullptr, nullptr);
    const auto entry =
        module ? reinterpret_cast<EntryFunction>(reinterpret_cast<void *>(::GetProcAddress(module, name)))
               : nullptr;
    if (!entry) {
        std::fprintf(stderr, "no entry function %s in the module\n", name);
        return 2;
    }
    return entry(L"");
}
