// The shape of every job the executable can run: a cdecl function that takes the NUL-terminated
// UTF-16 command tail and returns the process exit code. The installed client's entry function
// has exactly this shape, because it is called through the same slot.
#pragma once

#include <cstdint>

namespace Zindle {

#ifndef _WIN32
// The native Linux build of the portable code (tests and fuzzing) has one calling convention.
#define __cdecl
#endif

extern "C" {
typedef int32_t(__cdecl *CommandHandler)(const wchar_t *commandTail);
}

} // namespace Zindle
