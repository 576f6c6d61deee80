#include "hostkit/runtime/linux_heap.hpp"

#include <malloc.h>

namespace quorvel {

void LinuxHeap::mapLargeBlocksAlone() {
    // Setting the threshold also turns its raising off.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
}

void LinuxHeap::releaseFreeMemory() {
    ::malloc_trim(0);
}

}  // namespace quorvel
