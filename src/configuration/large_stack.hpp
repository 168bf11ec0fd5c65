// Running work on a thread of its own, for recursion deeper than a caller's
// stack can be trusted with.
#pragma once

#include <cstddef>
#include <functional>

namespace vexa::configuration {

// Runs `work` on a new thread with a stack of `stack_bytes`, settling for
// halves of it down to `minimum_bytes` when less address space is to be had,
// and waits for it. Returns 0, or the error number of the last failed attempt
// to start the thread (then `work` has not run). Whatever `work` throws is
// rethrown here.
int run_on_large_stack(std::size_t stack_bytes, std::size_t minimum_bytes,
                       const std::function<void()>& work);

}  // namespace vexa::configuration
