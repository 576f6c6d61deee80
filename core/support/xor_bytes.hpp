#pragma once

#include <cstdint>
#include <span>

#include "core/support/bytes.hpp"

namespace quorvel {

// into[j] ^= from[j] for every j below the shorter length, eight bytes at a
// time (the compiler turns the word loop into vector XORs). A parity packet's
// payload is built and undone with this over every fragment of a frame.
void xorInto(std::span<std::uint8_t> into, ByteView from);

}  // namespace quorvel
