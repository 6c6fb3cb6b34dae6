// The minimum-speed check of a transfer: the body bytes that arrived in the last whole stall
// window, measured from samples the transfer's progress callback takes. A transfer is below the
// floor when that window brought fewer bytes than the floor; one burst cannot reset it, as it
// would a speed averaged over a few seconds. Memory is a fixed ring of samples, whatever the
// length of the transfer or the window.
#pragma once

#ifndef ZINDLE_PRIVATE_NET
#error "net/speed_window_p.h is private to net/ (see net/layer.rules)"
#endif

#include <QtGlobal>

#include <chrono>

namespace Zindle {

class SpeedWindow
{
public:
    using Clock = std::chrono::steady_clock;

    // Starts the measurement at `now` with no byte received; `window` is the stall window and
    // `floorBytes` the fewest body bytes a whole window must bring.
    void start(Clock::time_point now, Clock::duration window, qint64 floorBytes);

    // Takes the count of body bytes received so far (never smaller than an earlier one) at
    // `now` (never earlier than an earlier one). True when a whole window has passed and the
    // last whole window before `now` brought fewer than `floorBytes`. The span looked at ends at
    // `now` and begins at the newest sample at least one window old, which is older than that by
    // less than a sample spacing (an eighth of the window) plus the gap between two calls: a
    // transfer that keeps the floor never ends, and one that falls below it ends within about
    // one window. Before start, or with no whole window yet, false.
    bool belowFloor(Clock::time_point now, qint64 received);

private:
    struct Sample
    {
        Clock::time_point at;
        qint64 received = 0;
    };
    // An eighth of the window apart, twelve samples reach back more than a window.
    static constexpr int SamplesPerWindow = 8;
    static constexpr int Capacity = SamplesPerWindow + 4;

    Sample samples_[Capacity];
    int count_ = 0;
    int newest_ = -1;
    Clock::duration window_{};
    Clock::duration spacing_{};
    qint64 floorBytes_ = 0;

    void record(Clock::time_point now, qint64 received);
};

inline void SpeedWindow::start(Clock::time_point now, Clock::duration window, qint64 floorBytes)
{
    window_ = window;
    spacing_ = window / SamplesPerWindow;
    floorBytes_ = floorBytes;
    count_ = 0;
    newest_ = -1;
    record(now, 0);
}

inline void SpeedWindow::record(Clock::time_point now, qint64 received)
{
    newest_ = (newest_ + 1) % Capacity;
    samples_[newest_] = Sample{now, received};
    if (count_ < Capacity)
        ++count_;
}

inline bool SpeedWindow::belowFloor(Clock::time_point now, qint64 received)
{
    if (count_ == 0)
        return false;
    if (now - samples_[newest_].at >= spacing_)
        record(now, received);
    // The newest sample that lies a whole window or more before now.
    for (int back = 0; back < count_; ++back) {
        const Sample &sample = samples_[(newest_ - back + Capacity) % Capacity];
        if (now - sample.at >= window_)
            return received - sample.received < floorBytes_;
    }
    return false;
}

} // namespace Zindle
