/*
 * Filters a service's announced addresses down to the local ones and sorts them for dialing by a
 * rank read from the address text alone.
 */
#include "transport/connection/resolved_address_order.hpp"

#include <algorithm>
#include <cctype>

#include "transport/paths/local_network_endpoint_policy.hpp"

namespace quorvel {

int ResolvedAddressOrder::rank(std::string_view address) {
    std::string text(address);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A dot is taken as IPv4, so the colon prefixes below are tested only on text without one.
    if (text.find('.') != std::string::npos) {
        if (text.starts_with("169.254.")) return 3;
        if (text.starts_with("127.")) return 5;
        return 0;
    }
    if (text.starts_with("fe80:")) return 4;
    if (text == "::1") return 5;
    return 1;
}

std::vector<std::string> ResolvedAddressOrder::localAddressesInOrder(
    const std::vector<std::string>& announced) {
    std::vector<std::string> kept;
    for (const auto& address : announced) {
        if (LocalNetworkEndpointPolicy::isLocalHost(address)) kept.push_back(address);
    }
    // Ranks 4, 0, 3, 0 come out as 0, 0, 3, 4, with the two zeros still in announced order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
    return kept;
}

}  // namespace quorvel
