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
    int32_t stage;
    int32_t code;
    QString text;
    float progress;
    qint64 atMs;
};

class RecordingObserver : public ProgressObserver
{
public:
    RecordingObserver() { clock_.start(); }
    void notify(int32_t stage, int32_t code, const QString &text, float progress) override;
    // A copy of every report so far, in the order they arrived.
    std::vector<Report> reports() const;
    // True when a report with these values arrived, its progress within tolerance of the given one
    // (exactly it by default).
    bool has(int32_t stage, int32_t code, const QString &text, float progress, float tolerance = 0.0f) const;
    // True when any report has a negative code.
    bool hasFailure() const;

private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
    QElapsedTimer clock_;
};

} // namespace support

} // namespace Zindle
