#pragma once
#include <cstddef>
#include <functional>

// Threads with a stack of a chosen size.
namespace vesk::platform {

// The stack every thread that parses or walks a file gets: the recursive
// parsers and tree walks are bounded in depth, and this leaves them ample
// room on every system (the main thread's own stack is 1 MB on Windows).
inline constexpr std::size_t LARGE_STACK_BYTES = std::size_t(64) << 20;

// Runs `job` on a new thread with a stack of `bytes` and waits for it; an
// exception thrown by the job is rethrown here. False when no such thread
// could be started: the job has not run.
bool run_with_stack(std::size_t bytes, const std::function<void()>& job);

}  // namespace vesk::platform
