// Crash points and refused resources for the fault-injection tests. A test build (CMake option
// ZINDLE_FAULT_STEPS, on only in the 64-bit test tree) ends the process at once, as a crash or a
// power loss would, when the environment variable ZINDLE_FAULT_STEP names the step being passed,
// and pretends that a resource cannot be had when ZINDLE_FAULT_REFUSE names it. The product
// build compiles every call to nothing and carries none of the names.
//
// The steps are listed once, below: the enum the code passes, the name a test gives in
// ZINDLE_FAULT_STEP, and the flows whose crash table (README, "What a crash leaves") names the
// step. The test build's fault_steps_list prints the list; the kill-at-every-step suite reads it
// from there and checks the README's table against it.
#pragma once

// ZINDLE_FOR_EACH_FAULT_STEP(STEP) expands STEP(Enumerator, "name", "flows") for every step, in
// the order a run passes them.
#define ZINDLE_FOR_EACH_FAULT_STEP(STEP)                                                                     \
    STEP(RootCreated, "root-created", "install update")                                                      \
    STEP(VersionsStored, "versions-stored", "install update")                                                \
    STEP(ManifestFetched, "manifest-fetched", "install update")                                              \
    STEP(Downloaded, "downloaded", "install update")                                                         \
    STEP(ExtractingFile, "extracting-file", "install update")                                                \
    STEP(Extracting, "extracting", "install update")                                                         \
    STEP(Extracted, "extracted", "install update")                                                           \
    STEP(ReplacingFiles, "replacing-files", "install")                                                       \
    STEP(LauncherPlaced, "launcher-placed", "install update")                                                \
    STEP(Installed, "installed", "install update")                                                           \
    STEP(Registering, "registering", "install")                                                              \
    STEP(Registered, "registered", "install update")                                                         \
    STEP(RemovingVersion, "removing-version", "update uninstall")                                            \
    STEP(RemovingPackages, "removing-packages", "update")                                                    \
    STEP(ShortcutCreated, "shortcut-created", "install update")                                              \
    STEP(FilesRemoved, "files-removed", "uninstall")                                                         \
    STEP(RegistryRemoved, "registry-removed", "uninstall")

namespace Zindle {

#define ZINDLE_FAULT_STEP_ENUMERATOR(enumerator, name, flows) enumerator,
// A point of a run at which a test build can end the process.
enum class FaultStep
{
    ZINDLE_FOR_EACH_FAULT_STEP(ZINDLE_FAULT_STEP_ENUMERATOR)
};
#undef ZINDLE_FAULT_STEP_ENUMERATOR

#ifdef ZINDLE_FAULT_STEPS
// Terminates the process with exit code 9 when ZINDLE_FAULT_STEP names step; returns otherwise.
void faultStep(FaultStep step);
// True when ZINDLE_FAULT_REFUSE equals name: the caller then acts as if the resource (a thread,
// say) could not be obtained.
bool faultRefused(const char *name);
#else
inline void faultStep(FaultStep) {}
inline bool faultRefused(const char *)
{
    return false;
}
#endif

} // namespace Zindle
