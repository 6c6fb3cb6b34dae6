// Prints the one list of fault steps of this build (platform/fault_steps.h), a step a line: its
// name, then the flows whose crash table names it ("root-created install update"). The
// kill-at-every-step suite and the check of the README's crash table read the steps from here
// (tests/app/e2e/crash_table.py), so that no list of them is kept anywhere else.
#include "platform/fault_steps.h"

#include <cstdio>

int main()
{
#define ZINDLE_PRINT_FAULT_STEP(enumerator, name, flows)                                                     \
    static_cast<void>(Zindle::FaultStep::enumerator);                                                        \
    std::printf("%s %s\n", name, flows);
    ZINDLE_FOR_EACH_FAULT_STEP(ZINDLE_PRINT_FAULT_STEP)
#undef ZINDLE_PRINT_FAULT_STEP
    return std::fflush(stdout) == 0 ? 0 : 1;
}
