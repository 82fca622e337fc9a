#pragma once
// oneTBB as packaged is not instrumented: the driver names the hand-offs
// that the pool orders (a job's start and end) to ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
#define VESK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESK_THREAD_SANITIZER 1
#endif
#endif
#ifdef VESK_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

#include <tbb/parallel_for.h>

#include <cstddef>

namespace vesk {

inline void pool_release([[maybe_unused]] const void* address) {
#ifdef VESK_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(address));
#endif
}

inline void pool_acquire([[maybe_unused]] const void* address) {
#ifdef VESK_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(address));
#endif
}

// body(i) for every i in [0, n), in parallel; what the caller wrote before
// is seen by every body, what the bodies wrote is seen by the caller after.
template <typename Body>
void parallel_indices(std::size_t n, const Body& body) {
    char fork = 0, join = 0;
    pool_release(&fork);
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) {
        pool_acquire(&fork);
        body(i);
        pool_release(&join);
    });
    pool_acquire(&join);
}

}  // namespace vesk
