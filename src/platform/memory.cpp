#include "platform/memory.hpp"

#ifdef VESK_MIMALLOC
#include <mimalloc.h>
#endif

namespace vesk::platform {

void keep_freed_memory_longer() {
#ifdef VESK_MIMALLOC
    // Half a second instead of a few milliseconds: about 30 MB more at the
    // peak of a fixing run over a large tree, a tenth less of its time.
    mi_option_set(mi_option_decommit_delay, 500);
#endif
}

void take_memory_in_large_pages() {
#ifdef VESK_MIMALLOC
    mi_option_enable(mi_option_large_os_pages);
#endif
}

}  // namespace vesk::platform
