// Benchmark program: renders each page of the setup window (install, progress, uninstall) into
// its shown layered window a number of times and prints, per page, the median, the fastest and
// the slowest full render (every visible element drawn into the canvas, then the canvas handed to
// the system), for bench/render_benchmark.py; then the median of the drawing into the canvas alone,
// without the hand-over to the system.
// usage: render_bench [RENDERS_PER_PAGE]   (default 200)
#include "platform/handles.h"
#include "ui/setup_window.h"

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

using namespace Zindle;

namespace {

class BenchApp : public LayeredWindowListener
{
public:
    void created(LayeredWindow *window) override { built = ui.build(window); }
    void clicked(LayeredWindow *, Element *) override {}
    bool timer(LayeredWindow *, UINT_PTR) override { return false; }
    bool userMessage(LayeredWindow *, UINT, WPARAM, LPARAM) override { return false; }
    bool closeRequested(LayeredWindow *) override { return true; }

    SetupWindow ui;
    bool built = false;
};

void pumpPending()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// What render() does before it hands the canvas to the system: every visible element drawn into
// the canvas (in its normal look; no pointer is over the window here).
void composeOnly(LayeredWindow &window)
{
    Painter painter(window.canvas());
    for (const auto &element : window.elements()) {
        if (element->flags.visible)
            element->draw(painter, ElementState::Normal);
    }
}

// Microseconds of each of count renders of the window as it stands (or, with compose, of the
// drawing alone), sorted.
std::vector<double> timeRenders(LayeredWindow &window, int count, bool compose = false)
{
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> micros;
    micros.reserve(count);
    for (int i = 0; i < count; ++i) {
        QueryPerformanceCounter(&before);
        if (compose)
            composeOnly(window);
        else
            window.render();
        QueryPerformanceCounter(&after);
        micros.push_back(double(after.QuadPart - before.QuadPart) * 1e6 / double(frequency.QuadPart));
        pumpPending();
    }
    std::sort(micros.begin(), micros.end());
    return micros;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const int count = argc > 1 ? std::max(1, int(std::wcstol(argv[1], nullptr, 10))) : 200;
    const ComApartment apartment;
    const char *pages[] = {"install", "progress", "uninstall"};
    for (const char *page : pages) {
        // Each page in a window of its own, as the demo of the pages shows them.
        BenchApp app;
        LayeredWindow window(&app);
        if (!app.built || !window.canvas().hasPixels()) {
            std::fprintf(stderr, "the setup window could not be made\n");
            return 1;
        }
        if (page == pages[2]) {
            app.ui.showUninstallPage();
        } else {
            app.ui.showInstallPage();
            if (page == pages[1]) {
                app.ui.showProgressPage(SetupWindow::Page::Install);
                app.ui.setStatusText(QStringLiteral("正在下载 12.5MB/25.0MB 速度 3.2MB/s 剩余 4秒"));
                app.ui.setProgress(0.5f);
            }
        }
        pumpPending();
        // A few renders first, so that one-time costs (fonts, the first hand-over) do not count.
        timeRenders(window, 5);
        const std::vector<double> micros = timeRenders(window, count);
        std::printf("page=%s renders=%d median_us=%.1f min_us=%.1f p90_us=%.1f max_us=%.1f\n", page, count,
                    micros[micros.size() / 2], micros.front(), micros[micros.size() * 9 / 10], micros.back());
        const std::vector<double> drawing = timeRenders(window, count, true);
        std::printf("page=%s renders=%d compose_median_us=%.1f\n", page, count, drawing[drawing.size() / 2]);
        std::fflush(stdout);
    }
    return 0;
}
