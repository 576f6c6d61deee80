#pragma once

// Counts every heap allocation of the benchmark process, for the
// "allocs/..." counters. Include from exactly one file of a benchmark binary:
// it replaces the global operators new and delete.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace quorvel {
inline std::atomic<std::uint64_t> allocationCount{0};
}  // namespace quorvel

// (GCC takes the malloc/free pair inside the
// replaced operators for a mismatch.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    quorvel::allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
