// Crash points and refused resources for the fault-injection tests. A test build (CMake option
// ZINDLE_FAULT_STEPS, on only in the 64-bit test tree) ends the process at once, as a crash or a
// power loss would, when the environment variable ZINDLE_FAULT_STEP names the step being passed,
// and pretends that a resource cannot be had when ZINDLE_FAULT_REFUSE names it. The product
// build compiles every call to nothing.
#pragma once

namespace Zindle {

#ifdef ZINDLE_FAULT_STEPS
// Terminates the process with exit code 9 when ZINDLE_FAULT_STEP equals name; returns otherwise.
void faultStep(const char *name);
// True when ZINDLE_FAULT_REFUSE equals name: the caller then acts as if the resource (a thread,
// say) could not be obtained.
bool faultRefused(const char *name);
#else
inline void faultStep(const char *) {}
inline bool faultRefused(const char *)
{
    return false;
}
#endif

} // namespace Zindle
