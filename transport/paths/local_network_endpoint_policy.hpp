#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transport/paths/network_endpoint.hpp"

namespace quorvel {

// Decides whether a host text or an endpoint lies on the local network:
// private, link-local or loopback addresses, ".local" names, and services of
// the local domain. Pure; any thread.
struct LocalNetworkEndpointPolicy {
    static bool isLocalHost(std::string_view host);
    static bool isLocalEndpoint(const std::optional<NetworkEndpoint>& endpoint);
    static std::optional<std::string> normalizedHost(std::string_view host);
    // 4 or 16 bytes in network order; any other length is not local.
    static bool isLocalIPv4(std::span<const std::uint8_t> bytes);
    static bool isLocalIPv6(std::span<const std::uint8_t> bytes);
};

// This machine's own IPv4 and IPv6 addresses as numeric texts, IPv4 first,
// each group in localized standard order, loopback left out. Any thread.
struct LocalNetworkAddressProvider {
    static std::vector<std::string> localAddresses();
};

}  // namespace quorvel
