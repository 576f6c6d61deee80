#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Which of the addresses a resolved service announces the host connects to,
// and in what order: only those on the local network, a routable private
// IPv4 address before IPv6, then IPv4 link-local, IPv6 link-local and last
// loopback; equal ranks keep the order the service announced them in. Pure;
// any thread.
struct ResolvedAddressOrder {
    // Lower is better: 0 IPv4, 1 IPv6, 3 IPv4 link-local, 4 IPv6 link-local,
    // 5 loopback (2 is never given).
    static int rank(std::string_view address);
    // The local addresses of `announced`, best first.
    static std::vector<std::string> localAddressesInOrder(
        const std::vector<std::string>& announced);
};

}  // namespace quorvel
