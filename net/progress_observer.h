// The one channel through which every engine and network operation reports progress and
// failures to whoever runs it (the setup application turns each report into a window task), and
// the vocabulary of its reports: who reports (the stage) and what happened (the code).
#pragma once

#include <QString>
#include <cstdint>

namespace Zindle {

// Who sends a report. The window does not use it; it is carried for whoever records reports.
enum ReportStage : int32_t
{
    SetupAppStage = 0,     // the setup application itself (network check, run refused)
    VersionCheckStage = 1, // the update check and the manifest
    DownloadStage = 2,     // the package download
    InstallationStage = 3, // the installation of the packages and the last steps
    UninstallStage = 4,    // the uninstallation
};

// What a report says: progress, or a failure that ends a setup run with this code as its exit
// code (README, "Exit codes"). The failure codes mean what their stage makes of them.
enum ReportCode : int32_t
{
    ReportProgress = 0,
    // No network (setup application), no worker thread (setup application), the version list
    // or manifest not fetched (version check), a package not downloaded (download).
    ReportFailed = -1,
    // The version file could not be opened, or the manifest not read (version check).
    ReportUnreadable = -2,
    // The installation root could not be created (version check).
    ReportRootNotCreated = -3,
};

class ProgressObserver
{
public:
    virtual ~ProgressObserver() = default;
    // stage: a ReportStage. code: a ReportCode (0 progress, negative failure), or a failure of
    // the setup application's own (app/setup_app.h). progress: fraction of the whole job from 0
    // to 1. May be called from any thread. The values stay plain integers here because they are
    // also what is recorded and turned into exit codes.
    virtual void notify(int32_t stage, int32_t code, const QString &text, float progress) = 0;
};

// The observer of an operation run without one: every report is dropped.
class NullObserver : public ProgressObserver
{
public:
    void notify(int32_t, int32_t, const QString &, float) override {}
};

// `observer`, or when it is null the one null observer that every operation run without an
// observer shares (it holds nothing, so any thread may use it). Never null.
inline ProgressObserver *orNullObserver(ProgressObserver *observer)
{
    static NullObserver nobody;
    return observer ? observer : &nobody;
}

} // namespace Zindle
