#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The address the user typed to reach a receiver directly: a private,
// link-local or loopback IP address, or a ".local" name, with the blanks and
// line breaks around it ignored. Anything else (an Internet address, a name
// with an inner blank, a port, a control character, more than 255 bytes) is
// refused, so a typed text never makes the host dial out of the local
// network. Pure; any thread.
namespace TypedReceiverAddress {

inline constexpr const char* refusalText =
    "사설·링크 로컬 IP 주소 또는 .local 호스트 이름을 입력하세요. 외부 인터넷 주소에는 "
    "연결하지 않습니다.";

// The host to connect to, or none when the text is refused. An IPv6 literal
// in brackets ("[fe80::1%eth0]") is given without them, its zone kept, as the
// system's resolver takes it.
std::optional<std::string> host(std::string_view typed);

}  // namespace TypedReceiverAddress

}  // namespace quorvel
