#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// Rules and default text of the reason carried by a disconnect message.
namespace SecureDisconnectReason {

inline constexpr std::size_t maximumUTF8ByteCount = 512;
inline constexpr std::string_view defaultReason = "연결을 안전하게 종료합니다.";

// False for a reason that is blank after trimming, longer than 512 UTF-8 bytes
// untrimmed, or holds a control character. The protocol's check of a received
// disconnect (validateDisconnectReason) refuses exactly these.
[[nodiscard]] bool isValid(std::string_view reason);
// The reason itself when valid, else the default text.
std::string sanitized(std::string_view reason);

}  // namespace SecureDisconnectReason

}  // namespace quorvel
