// Starting a thread that runs on its own, with a result instead of the exception that
// std::thread throws when the system has no thread to give.
#pragma once

#include "platform/fault_steps.h"

#include <system_error>
#include <thread>
#include <utility>

namespace Zindle {

// Starts function on a new detached thread. False when no thread could be started (the
// function is then not run); `name` lets a test build refuse this thread (ZINDLE_FAULT_REFUSE).
template <typename Function> bool startDetachedThread(const char *name, Function &&function)
{
    if (faultRefused(name))
        return false;
    try {
        std::thread(std::forward<Function>(function)).detach();
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

} // namespace Zindle
