#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel {

// Binary data as it travels and is stored: owned as Bytes, passed as ByteView.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline Bytes toBytes(std::string_view text) {
    auto view = asBytes(text);
    return {view.begin(), view.end()};
}

inline void appendBytes(Bytes& out, ByteView more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Lower-case hexadecimal text of the bytes.
std::string hexString(ByteView bytes);

}  // namespace quorvel
