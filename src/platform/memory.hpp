#pragma once

// The allocator's handling of the memory the process frees.
namespace vesk::platform {

// Keeps memory the process frees for a while before it goes back to the
// system: for a run that takes and frees large texts in waves (a fixing
// run), where each page handed back is faulted in again moments later.
// Nothing with the system's allocator.
void keep_freed_memory_longer();

}  // namespace vesk::platform
