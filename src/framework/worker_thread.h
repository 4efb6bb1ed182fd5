// Running one piece of work on a thread with a stack of a chosen size and
// waiting for it: what the host's start-up needs to build its manifest.
#pragma once

#include <cstddef>
#include <functional>

#include "result.h"

namespace kavri::framework {

// Runs `work` on a new thread with `stack_bytes` of stack and joins it.
// Fails, without running `work`, when the thread cannot be created; the
// message is the system's.
Result<void> run_on_worker_thread(std::size_t stack_bytes, std::function<void()> work);

}  // namespace kavri::framework
