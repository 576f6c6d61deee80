#pragma once

#include <cstddef>

namespace quorvel {

// The C library's heap in a host that runs for days while display sessions
// come and go. A session's encoder, converter and frame buffers are freed when
// it ends, but glibc keeps freed memory in its arenas for reuse, and raises
// the size from which a block is mapped on its own to the largest block freed
// so far, after which frame-sized buffers too stay in the arenas: the host's
// resident memory would grow with every session and never shrink. Any thread.
class LinuxHeap {
public:
    // From the call on, every block of at least this size is mapped on its
    // own and goes back to the system the moment it is freed.
    static constexpr std::size_t kLargeBlockBytes = 1 << 20;

    // Once, at start-up, before the host allocates anything large.
    static void mapLargeBlocksAlone();
    // Gives the system back the free pages of every arena; blocks in use stay
    // where they are. A few milliseconds on a large heap: once per session.
    static void releaseFreeMemory();
};

}  // namespace quorvel
