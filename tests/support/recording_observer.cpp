// The recording observer of the tests.
#include "support/recording_observer.h"

#include <cmath>

namespace Zindle {

namespace support {

void RecordingObserver::notify(int32_t stage, int32_t code, const QString &text, float progress)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(Report{stage, code, text, progress, clock_.elapsed()});
}

std::vector<Report> RecordingObserver::reports() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

bool RecordingObserver::has(int32_t stage, int32_t code, const QString &text, float progress,
                            float tolerance) const
{
    for (const Report &r : reports()) {
        if (r.stage == stage && r.code == code && r.text == text &&
            std::fabs(r.progress - progress) <= tolerance)
            return true;
    }
    return false;
}

bool RecordingObserver::hasFailure() const
{
    for (const Report &r : reports()) {
        if (r.code < 0)
            return true;
    }
    return false;
}

} // namespace support

} // namespace Zindle
