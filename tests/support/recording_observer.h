// An observer for tests that keeps every report it is given, from any thread, with the time it
// arrived, for the test to look at afterwards.
#pragma once

#include "net/progress_observer.h"

#include <QElapsedTimer>
#include <QString>

#include <mutex>
#include <vector>

namespace Zindle {

namespace support {

// One report that reached the observer; atMs counts from the observer's construction.
struct Report
{
    ReportStage stage;
    ReportMessage message; // None for a failure
    FailureRecord failure; // failure.failed() for a failure
    QString subject;
    double bytesPerSecond;
    qint64 secondsLeft;
    float progress;
    qint64 atMs;

    bool isFailure() const { return failure.failed(); }
};

class RecordingObserver : public ProgressObserver
{
public:
    RecordingObserver() { clock_.start(); }
    void notify(const Zindle::Report &report) override;
    // A copy of every report so far, in the order they arrived.
    std::vector<Report> reports() const;
    // True when a progress report with this stage and message arrived, its progress within
    // tolerance of the given one (exactly it by default); with a subject, only one about it.
    bool has(ReportStage stage, ReportMessage message, float progress, float tolerance = 0.0f) const;
    bool has(ReportStage stage, ReportMessage message, const QString &subject, float progress,
             float tolerance = 0.0f) const;
    // The same for a failure report with this code.
    bool has(ReportStage stage, Failure code, float progress, float tolerance = 0.0f) const;
    bool has(ReportStage stage, Failure code, const QString &subject, float progress,
             float tolerance = 0.0f) const;
    // True when any failure report arrived.
    bool hasFailure() const;

private:
    bool find(ReportStage stage, ReportMessage message, Failure code, const QString *subject, float progress,
              float tolerance) const;

    mutable std::mutex mutex_;
    std::vector<Report> reports_;
    QElapsedTimer clock_;
};

} // namespace support

} // namespace Zindle
