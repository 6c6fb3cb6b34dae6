// The progress a user sees runs from 0 to 1 over a whole setup run. Each flow lays its stages onto
// that scale once, in its table below; a stage works out how far it is within its own stretch (a
// fraction from 0 to 1, or part i of n) and its range turns that into the point of the whole run
// that it reports. The points are computed in single precision, in the order the window's values
// have always been computed, so the same work shows the same bar and percentage.
#pragma once

namespace Zindle {

// One stage's stretch of the whole run: from start, span long (a span of 0 is a single point).
struct ProgressRange
{
    float start;
    float span;

    // The point `within` (0 to 1) of the way through the stretch: within × span + start. Never
    // fails; a value beyond 1 lands beyond the stretch (a package fetched twice, say).
    constexpr float at(float within) const { return within * span + start; }
    // The start of part `index` of `count` equal parts: start + span × index / count. count > 0.
    float atPart(int index, int count) const
    {
        float share = span * float(index);
        share /= float(count);
        return start + share;
    }
    // The point where the stretch ends.
    constexpr float end() const { return at(1.0f); }
};

// Where the stages of one flow lie on the whole run's scale, in the order a run passes them.
struct ProgressScale
{
    ProgressRange networkCheck;  // the setup application's network check
    ProgressRange versionCheck;  // the update check: "检查环境" at its start, "检查版本" at its end
    ProgressRange manifest;      // the manifest of the chosen version
    ProgressRange download;      // the packages not yet cached, by bytes written
    ProgressRange installation;  // the extraction, package i of n at part i
    ProgressRange lastStep;      // the launcher and the manifest moved into place, registration
    ProgressRange uninstallTick; // the uninstallation's ticker: each report this much further
};

// The install flow: the network check, the update check, the version's manifest, its download and
// extraction, the last step. It is also the scale of a receiver that runs no flow of its own (the
// default of ProgressObserver::progressScale, a test's recorder), so it carries the
// uninstallation's ticker too: such a receiver sees every stage where a flow shows it.
inline constexpr ProgressScale InstallProgress = {
    {0.01f, 0.0f}, {0.01f, 0.01f}, {0.05f, 0.0f}, {0.1f, 0.7f}, {0.8f, 0.18f}, {0.99f, 0.0f}, {0.0f, 0.001f},
};
// The update flow runs the same stages as an install (it shows no window, so only a record of its
// reports would see the values).
inline constexpr ProgressScale UpdateProgress = InstallProgress;
// The uninstall flow: one ticker that moves the bar 0.001 further five times a second, however
// much work is left.
inline constexpr ProgressScale UninstallProgress = {
    {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.001f},
};

} // namespace Zindle
