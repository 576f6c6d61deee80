#include "core/support/xor_bytes.hpp"

#include <algorithm>
#include <cstring>

namespace quorvel {

void xorInto(std::span<std::uint8_t> into, ByteView from) {
    const std::size_t count = std::min(into.size(), from.size());
    std::uint8_t* out = into.data();
    const std::uint8_t* in = from.data();
    std::size_t j = 0;
    // Whole words through memcpy: no alignment is assumed, and the local
    // copies keep the stores from aliasing the loads.
    for (; j + 32 <= count; j += 32) {
        std::uint64_t a[4];
        std::uint64_t b[4];
        std::memcpy(a, out + j, sizeof a);
        std::memcpy(b, in + j, sizeof b);
        for (int k = 0; k < 4; ++k) a[k] ^= b[k];
        std::memcpy(out + j, a, sizeof a);
    }
    for (; j + 8 <= count; j += 8) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, out + j, sizeof a);
        std::memcpy(&b, in + j, sizeof b);
        a ^= b;
        std::memcpy(out + j, &a, sizeof a);
    }
    for (; j < count; ++j) out[j] ^= in[j];
}

}  // namespace quorvel
