// The one channel through which every engine and network operation reports progress and
// failures to whoever runs it (the setup application turns each report into a window task).
#pragma once

#include <QString>
#include <cstdint>

class ProgressObserver
{
public:
    virtual ~ProgressObserver() = default;
    // stage: 0 setup application, 1 version check and manifest, 2 package download,
    // 3 package installation, 4 uninstallation. code: 0 progress, negative failure.
    // progress: fraction of the whole job from 0 to 1. May be called from any thread.
    virtual void notify(int32_t stage, int32_t code, const QString &text, float progress) = 0;
};

// The observer of an engine built without one: every report is dropped.
class NullObserver : public ProgressObserver
{
public:
    void notify(int32_t, int32_t, const QString &, float) override {}
};
