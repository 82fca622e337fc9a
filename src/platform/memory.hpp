#pragma once

// The allocator's handling of the memory the process frees.
namespace vesk::platform {

// Keeps memory the process frees for a while before it goes back to the
// system: for a run that takes and frees large texts in waves (a fixing
// run), where each page handed back is faulted in again moments later.
// Nothing with the system's allocator.
void keep_freed_memory_longer();

// Takes the allocator's memory from the system in large pages where it can
// (2 MiB, transparent huge pages on Linux): a long-lived process that fills
// hundreds of megabytes of indexes at once (the language server's first
// search of a tree) faults each page in once instead of 512 times, at a few
// megabytes more at its peak. Nothing with the system's allocator.
void take_memory_in_large_pages();

}  // namespace vesk::platform
