#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// The name a receiver advertises for discovery: control and format
// characters become spaces, white space runs collapse to one space and both
// ends are trimmed, and the name is cut to whole characters (grapheme
// clusters) within the 63 bytes of a service-discovery instance name, so a
// cut never splits a character. Pure functions; any thread.
namespace ReceiverDiscoveryName {

inline constexpr std::size_t maximumServiceInstanceBytes = 63;
inline constexpr std::size_t maximumDisplayNameBytes = 63;

std::string normalizedDeviceName(std::string_view name, std::string_view fallback);
std::string serviceInstanceName(std::string_view name);

}  // namespace ReceiverDiscoveryName

}  // namespace quorvel
