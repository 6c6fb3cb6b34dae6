// The recording observer of the tests.
#include "support/recording_observer.h"

#include <cmath>

namespace Zindle {

namespace support {

void RecordingObserver::notify(const Zindle::Report &r)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The elapsed time is read under the same lock as the push, so the atMs values of the stored
    // reports never decrease from one report to the next.
    reports_.push_back(Report{r.stage, r.message, r.failure, r.subject, r.bytesPerSecond, r.secondsLeft,
                              r.progress, clock_.elapsed()});
}

std::vector<Report> RecordingObserver::reports() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

bool RecordingObserver::find(ReportStage stage, ReportMessage message, Failure code, const QString *subject,
                             float progress, float tolerance) const
{
    // find works on the copy returned by reports(). The lock is therefore not held while reports
    // are compared, and a notify from another thread is not blocked.
    for (const Report &r : reports()) {
        // A null subject matches any subject. Progress matches when it lies within tolerance, so
        // the default of 0 needs the exact float.
        if (r.stage == stage && r.message == message && r.failure.code == code &&
            (!subject || r.subject == *subject) && std::fabs(r.progress - progress) <= tolerance)
            return true;
    }
    return false;
}

bool RecordingObserver::has(ReportStage stage, ReportMessage message, float progress, float tolerance) const
{
    // The message overloads pass Failure::None, so they match only reports whose failure code is
    // None. The failure overloads below pass ReportMessage::None in the same way.
    return find(stage, message, Failure::None, nullptr, progress, tolerance);
}

bool RecordingObserver::has(ReportStage stage, ReportMessage message, const QString &subject, float progress,
                            float tolerance) const
{
    return find(stage, message, Failure::None, &subject, progress, tolerance);
}

bool RecordingObserver::has(ReportStage stage, Failure code, float progress, float tolerance) const
{
    return find(stage, ReportMessage::None, code, nullptr, progress, tolerance);
}

bool RecordingObserver::has(ReportStage stage, Failure code, const QString &subject, float progress,
                            float tolerance) const
{
    return find(stage, ReportMessage::None, code, &subject, progress, tolerance);
}

bool RecordingObserver::hasFailure() const
{
    for (const Report &r : reports()) {
        if (r.isFailure())
            return true;
    }
    return false;
}

} // namespace support

} // namespace Zindle
