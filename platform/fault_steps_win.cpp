// The crash points of test builds: TerminateProcess on this very process, which runs no
// destructor, flushes no buffer and releases nothing the way an orderly end would.
#include "platform/fault_steps.h"

#ifdef ZINDLE_FAULT_STEPS

#include <windows.h>

#include <cstring>

namespace Zindle {

namespace {

bool variableEquals(const char *variable, const char *name)
{
    char value[128];
    const DWORD length = ::GetEnvironmentVariableA(variable, value, sizeof value);
    return length > 0 && length < sizeof value && std::strcmp(value, name) == 0;
}

} // namespace

void faultStep(const char *name)
{
    if (variableEquals("ZINDLE_FAULT_STEP", name))
        ::TerminateProcess(::GetCurrentProcess(), 9);
}

bool faultRefused(const char *name)
{
    return variableEquals("ZINDLE_FAULT_REFUSE", name);
}

} // namespace Zindle

#endif
