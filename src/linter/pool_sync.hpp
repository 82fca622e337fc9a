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

}  // namespace vesk
