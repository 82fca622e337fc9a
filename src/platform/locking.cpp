/*
 * Names the failed lock on stderr, then aborts.
 */
#include "platform/locking.hpp"

#include <cstdio>
#include <cstdlib>

namespace vesk {

void lock_failure(const char* lock_name) {
    std::fprintf(stderr, "%s\n", lock_name);
    // Must not return: the header declares this noreturn.
    std::abort();
}

}  // namespace vesk
