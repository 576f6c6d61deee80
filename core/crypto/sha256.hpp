#pragma once

#include "core/support/bytes.hpp"

namespace quorvel {

// SHA-256 digest (32 bytes) of the bytes. Pure function, any thread.
Bytes sha256(ByteView data);

inline constexpr std::size_t kSha256Size = 32;

}  // namespace quorvel
