// The minimum-speed window on made-up clocks: bodies that keep the floor (steadily or in bursts
// that bring enough) never fall below it, and bodies that do not (silence, a trickle, bursts that
// bring too little however often they come) fall below it within about one window.
#include "net/speed_window_p.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace Zindle;

namespace {

using Clock = SpeedWindow::Clock;
using Ms = std::chrono::milliseconds;

// Runs a body given as the bytes received by each millisecond through the window for up to
// `limitMs`, asking every `callMs` (libcurl's progress callback comes at least once a second).
// The millisecond at which the window first reports the floor missed, or -1.
qint64 endsAt(int windowSeconds, const std::function<qint64(qint64)> &receivedBy, qint64 limitMs,
              qint64 callMs = 1000)
{
    const Clock::time_point start{};
    SpeedWindow window;
    window.start(start, std::chrono::seconds(windowSeconds), 100 * windowSeconds);
    for (qint64 ms = callMs; ms <= limitMs; ms += callMs) {
        if (window.belowFloor(start + Ms(ms), receivedBy(ms)))
            return ms;
    }
    return -1;
}

// `bytes` arriving at once every `gapMs`, the first at `firstMs`.
std::function<qint64(qint64)> bursts(qint64 bytes, qint64 gapMs, qint64 firstMs = 0)
{
    return [=](qint64 ms) { return ms < firstMs ? 0 : ((ms - firstMs) / gapMs + 1) * bytes; };
}

TEST(SpeedWindow, BodiesThatKeepTheFloorNeverEnd)
{
    const struct
    {
        const char *what;
        int window;
        std::function<qint64(qint64)> receivedBy;
        qint64 callMs;
    } cases[] = {
        {"steady 150 B/s", 60, [](qint64 ms) { return ms * 150 / 1000; }, 1000},
        {"exactly the floor, 100 B/s", 60, [](qint64 ms) { return ms / 10; }, 1000},
        {"exactly the floor, called often", 2, [](qint64 ms) { return ms / 10; }, 7},
        {"a 6000-byte burst every 60 s", 60, bursts(6000, 60000), 1000},
        {"800 bytes every 8 s at a window of 8 s", 8, bursts(800, 8000), 1000},
        {"fast", 60, [](qint64 ms) { return ms * 1000 * 1000; }, 50},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(endsAt(c.window, c.receivedBy, 3600 * 1000, c.callMs), -1);
    }
}

// Each ends within a window (and the sampling slack) of the time its last whole window fell
// below the floor, and not before a whole window has passed.
TEST(SpeedWindow, BodiesBelowTheFloorEndWithinAWindow)
{
    const struct
    {
        const char *what;
        int window;
        std::function<qint64(qint64)> receivedBy;
        qint64 fellBelowMs; // when the last whole window first held too little
    } cases[] = {
        {"silence", 60, [](qint64) { return 0; }, 60000},
        {"two bytes a second", 60, [](qint64 ms) { return ms / 500; }, 60000},
        // The bursts that a speed averaged over five seconds took for a live transfer.
        {"600 bytes every 55 s, window 60 s", 60, bursts(600, 55000), 60000},
        {"600 bytes every 16 s, window 20 s", 20, bursts(600, 16000), 20000},
        {"600 bytes every 7 s, window 8 s", 8, bursts(600, 7000), 8000},
        // A good start does not buy time: 1 MB at once, then silence from the first second.
        {"fast, then silent", 60, [](qint64 ms) { return ms < 1000 ? 0 : 1000 * 1000; }, 61000},
        // Steady at 150 B/s for ten minutes, then a burst every 55 s.
        {"steady, then bursts", 60,
         [](qint64 ms) { return ms <= 600000 ? ms * 150 / 1000 : 90000 + ((ms - 600000) / 55000) * 600; },
         // The window ending at 600 s + 20 s holds 40 s at 150 B/s = 6000 bytes, the floor;
         // a little later it holds less.
         620001},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 ended = endsAt(c.window, c.receivedBy, 3600 * 1000);
        EXPECT_GE(ended, c.fellBelowMs);
        // One window, and an eighth of it plus a call's gap of sampling slack.
        EXPECT_LE(ended, c.fellBelowMs + c.window * 1000 + c.window * 1000 / 8 + 1000);
    }
}

TEST(SpeedWindow, NothingBeforeStartOrBeforeAWholeWindow)
{
    SpeedWindow unstarted;
    EXPECT_FALSE(unstarted.belowFloor(Clock::time_point{} + std::chrono::hours(1), 0));

    SpeedWindow window;
    const Clock::time_point start{};
    window.start(start, std::chrono::seconds(10), 1000);
    EXPECT_FALSE(window.belowFloor(start + Ms(9999), 0)) << "no whole window yet";
    EXPECT_TRUE(window.belowFloor(start + Ms(10000), 999));
}

} // namespace
