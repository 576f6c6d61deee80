#include "hostkit/runtime/linux_heap.hpp"

#include <malloc.h>

namespace quorvel {

void LinuxHeap::mapLargeBlocksAlone() {
    // Setting the threshold also turns its raising off.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
}

void LinuxHeap::releaseFreeMemory() {
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the heap is the sanitizer's and glibc's arenas
    // are never set up; the first trim sets them up, and two sessions ending
    // at once would trim them from two threads while that runs.
    return;
#else
    ::malloc_trim(0);
#endif
}

}  // namespace quorvel
