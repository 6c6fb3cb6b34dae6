// The one channel through which every engine and network operation reports progress and
// failures to whoever runs it (the setup application words each report and turns it into a
// window task), and the vocabulary of its reports: who reports (the stage), what goes on (the
// message) and what failed (the failure record).
#pragma once

#include "net/progress_scale.h"
#include "platform/diagnostic_trail.h"
#include "platform/failure.h"

#include <QString>
#include <cstdint>

namespace Zindle {

// Who sends a report. The window does not use it; it is carried for whoever records reports.
enum class ReportStage : int32_t
{
    SetupApp = 0,     // the setup application itself (network check, run refused)
    VersionCheck = 1, // the update check and the manifest
    Download = 2,     // the package download
    Installation = 3, // the installation of the packages and the last steps
    Uninstall = 4,    // the uninstallation
};

// What a progress report says; the setup application words it (app/report_texts.cpp). The
// numbers are stable, like those of Failure.
enum class ReportMessage : int32_t
{
    None = 0,                // a failure report: see its record
    CheckingNetwork = 1,     // the setup application's network check
    CheckingEnvironment = 2, // the update check makes sure of the root
    CheckingVersions = 3,    // the update check fetches the version list
    FetchingManifest = 4,    // the manifest of `subject` (the version) is fetched
    StartingDownload = 5,    // the download stage looks at one package
    Downloading = 6,         // `subject` (the package) arrives at bytesPerSecond, secondsLeft to go
    InstallingPackage = 7,   // `subject` (the package) is extracted
    FinishingInstall = 8,    // the launcher and the manifest go into place
    Uninstalling = 9,        // the uninstallation goes on
};

// One report: progress (a message) or a failure (its record, filled where the failure happened).
// No report carries text: what users read is made from it at the edge.
struct Report
{
    ReportStage stage = ReportStage::SetupApp;
    ReportMessage message = ReportMessage::None;
    FailureRecord failure;     // failure.failed(): a failure report
    QString subject;           // the package or version the report is about, when it names one
    double bytesPerSecond = 0; // Downloading: the speed so far
    qint64 secondsLeft = -1;   // Downloading: whole seconds to go, -1 when not known
    float progress = 0;        // fraction of the whole job from 0 to 1

    bool isFailure() const { return failure.failed(); }
};

// A progress report.
inline Report progressReport(ReportStage stage, ReportMessage message, float progress,
                             const QString &subject = QString())
{
    Report report;
    report.stage = stage;
    report.message = message;
    report.subject = subject;
    report.progress = progress;
    return report;
}

// A failure report.
inline Report failureReport(ReportStage stage, const FailureRecord &failure, float progress,
                            const QString &subject = QString())
{
    Report report;
    report.stage = stage;
    report.failure = failure;
    report.subject = subject;
    report.progress = progress;
    return report;
}

class ProgressObserver
{
public:
    virtual ~ProgressObserver() = default;
    // May be called from any thread.
    virtual void notify(const Report &report) = 0;
    // Where the stages of the flow being run lie on the whole run's progress scale: a stage
    // reports the point of its own range (net/progress_scale.h). The install flow's scale unless
    // the receiver runs another flow. Any thread; never fails.
    virtual const ProgressScale &progressScale() const { return InstallProgress; }
};

// The observer of an operation run without one: every report is dropped.
class NullObserver : public ProgressObserver
{
public:
    void notify(const Report &) override {}
};

// `observer`, or when it is null the one null observer that every operation run without an
// observer shares (it holds nothing, so any thread may use it). Never null.
inline ProgressObserver *orNullObserver(ProgressObserver *observer)
{
    static NullObserver nobody;
    return observer ? observer : &nobody;
}

// The name of a stage in the diagnostic trail ("download").
inline const char *stageStepName(ReportStage stage)
{
    switch (stage) {
    case ReportStage::VersionCheck:
        return "version-check";
    case ReportStage::Download:
        return "download";
    case ReportStage::Installation:
        return "installation";
    case ReportStage::Uninstall:
        return "uninstall";
    default:
        return "setup";
    }
}

// Writes the failure to the diagnostic trail and reports it to the observer (null: nobody).
inline void reportFailure(ProgressObserver *observer, ReportStage stage, const FailureRecord &failure,
                          float progress, const QString &subject = QString())
{
    traceFailure(stageStepName(stage), failure);
    orNullObserver(observer)->notify(failureReport(stage, failure, progress, subject));
}

} // namespace Zindle
