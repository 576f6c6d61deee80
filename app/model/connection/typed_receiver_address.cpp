#include "app/model/connection/typed_receiver_address.hpp"

#include "core/support/unicode_text.hpp"
#include "transport/paths/local_network_endpoint_policy.hpp"

namespace quorvel::TypedReceiverAddress {

namespace {

constexpr std::size_t kMaximumBytes = 255;

}  // namespace

std::optional<std::string> host(std::string_view typed) {
    std::string text = trimmingWhitespacesAndNewlines(typed);
    if (text.empty() || text.size() > kMaximumBytes) return std::nullopt;
    // Control and format characters never belong in a host name, and would
    // reach the system's resolver as they are.
    if (containsControlCharacters(text)) return std::nullopt;
    // The local test looks at the address without its zone: a blank in
    // "fe80::1%en 0" must be refused here.
    if (containsWhitespaceOrNewline(text)) return std::nullopt;
    if (!LocalNetworkEndpointPolicy::isLocalHost(text)) return std::nullopt;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

}  // namespace quorvel::TypedReceiverAddress
