#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/support/bytes.hpp"

namespace quorvel {

// Standard base64 with "=" padding, no line breaks.
std::string base64Encode(ByteView bytes);
// Strict: only the standard alphabet, a length that is a multiple of four and
// at most two "=" at the very end; anything else (whitespace included) is absent.
std::optional<Bytes> base64Decode(std::string_view text);

// The URL-safe alphabet without padding, as used inside URLs.
std::string base64UrlEncodeUnpadded(ByteView bytes);
std::optional<Bytes> base64UrlDecodeUnpadded(std::string_view text);

}  // namespace quorvel
