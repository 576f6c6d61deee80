/*
 * Judges whether a host text or endpoint is local, and lists this machine's own addresses. A host
 * text is first normalized, then tried as IPv4, then as IPv6, and the parsed bytes go to the range
 * check for that family; text that is no address is matched against local names without any
 * lookup. The address listing is independent of these checks and queries the system's interfaces
 * afresh on each call.
 */
#include "transport/paths/local_network_endpoint_policy.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "core/support/localized_standard_compare.hpp"
#include "core/support/unicode_text.hpp"

namespace quorvel {
namespace {

// Counted in bytes after trimming but before brackets and zone are removed, so those use up part
// of the limit.
constexpr std::size_t kMaximumHostBytes = 255;

std::string lowercasedASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Gives the bare lowercase host, or nothing for unusable text: " [FE80::1%en0] " becomes
// "fe80::1".
std::optional<std::string> LocalNetworkEndpointPolicy::normalizedHost(std::string_view host) {
    std::string text = trimmingWhitespacesAndNewlines(host);
    if (text.empty() || text.size() > kMaximumHostBytes) return std::nullopt;
    // Brackets must go before the zone: cutting "[fe80::1%en0]" at the percent sign first would
    // drop the closing bracket and leave "[fe80::1".
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    if (auto zone = text.find('%'); zone != std::string::npos) text.resize(zone);
    // Checked again because "[]" or "%en0" is empty only after the steps above.
    if (text.empty()) return std::nullopt;
    // White space left now is inside the text ("192.168.0.20 x").
    if (containsWhitespaceOrNewline(text)) return std::nullopt;
    return lowercasedASCII(std::move(text));
}

bool LocalNetworkEndpointPolicy::isLocalIPv4(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 4) return false;
    const int a = bytes[0];
    const int b = bytes[1];
    return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
           (a == 192 && b == 168);
}

bool LocalNetworkEndpointPolicy::isLocalIPv6(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 16) return false;
    const bool leadingZeros =
        std::all_of(bytes.begin(), bytes.begin() + 15, [](std::uint8_t b) { return b == 0; });
    if (leadingZeros && bytes[15] == 1) return true;
    if (bytes[0] == 0xFC || bytes[0] == 0xFD) return true;
    // Link-local is fe80::/10, which fixes only the top two bits of the second byte, hence the
    // range 0x80 to 0xBF. Past this line the first byte is zero.
    if (bytes[0] != 0) return bytes[0] == 0xFE && bytes[1] >= 0x80 && bytes[1] <= 0xBF;
    const bool mapped =
        std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
        bytes[10] == 0xFF && bytes[11] == 0xFF;
    return mapped && isLocalIPv4(bytes.subspan(12, 4));
}

bool LocalNetworkEndpointPolicy::isLocalHost(std::string_view host) {
    const auto normalized = normalizedHost(host);
    if (!normalized) return false;
    std::array<std::uint8_t, 16> address{};
    // inet_pton returns 1 only for a valid address of the given family; for IPv4 it fills just the
    // first four bytes of the buffer.
    if (inet_pton(AF_INET, normalized->c_str(), address.data()) == 1) {
        return isLocalIPv4(std::span(address).first(4));
    }
    if (inet_pton(AF_INET6, normalized->c_str(), address.data()) == 1) {
        return isLocalIPv6(address);
    }
    return *normalized == "localhost" || endsWith(*normalized, ".local") ||
           endsWith(*normalized, ".local.");
}

bool LocalNetworkEndpointPolicy::isLocalEndpoint(const std::optional<NetworkEndpoint>& endpoint) {
    if (!endpoint) return false;
    if (const auto* hostPort = std::get_if<HostPortEndpoint>(&endpoint->value)) {
        return isLocalHost(hostPort->host);
    }
    // A service is judged by its domain alone, with or without the trailing dot; its name plays no
    // part.
    if (const auto* service = std::get_if<ServiceEndpoint>(&endpoint->value)) {
        const std::string domain = lowercasedASCII(service->domain);
        return domain == "local" || domain == "local.";
    }
    return false;
}

std::vector<std::string> LocalNetworkAddressProvider::localAddresses() {
    ifaddrs* list = nullptr;
    // A failed query gives the same empty list as a machine with no usable address.
    if (getifaddrs(&list) != 0) return {};
    std::set<std::string> unique;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs may report an interface without an address, so this test must come before
        // sa_family is read.
        if (entry->ifa_addr == nullptr) continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        std::array<char, 1025> text{};
        const socklen_t length = family == AF_INET ? 16 : 28;
        // NI_NUMERICHOST keeps the result numeric and avoids a name lookup. An entry that cannot
        // be converted is skipped, not treated as failure of the whole call.
        if (getnameinfo(entry->ifa_addr, length, text.data(), text.size(), nullptr, 0,
                        NI_NUMERICHOST) != 0) {
            continue;
        }
        std::string address(text.data());
        if (address.empty() || address == "127.0.0.1" || address == "::1") continue;
        unique.insert(std::move(address));
    }
    // The list belongs to this function and is freed once, after the loop; the addresses kept are
    // copies, so none points into it.
    freeifaddrs(list);
    std::vector<std::string> addresses(unique.begin(), unique.end());
    std::stable_sort(addresses.begin(), addresses.end(), [](const auto& a, const auto& b) {
        const bool aIPv4 = a.find('.') != std::string::npos;
        const bool bIPv4 = b.find('.') != std::string::npos;
        if (aIPv4 != bIPv4) return aIPv4;
        return localizedStandardCompare(a, b) < 0;
    });
    return addresses;
}

}  // namespace quorvel
