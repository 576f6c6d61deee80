#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/support/bytes.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// The tag by which a host that already trusts a receiver recognises its
// advertisement without the receiver publishing its identity. The tag is
// keyed with the receiver's signing *public* key, which anyone who has seen
// the receiver may know: a matching tag is a hint for ordering and labelling,
// never proof. Trust comes only from pairing or trusted resumption on the
// connection itself. Pure; any thread.
struct TrustedDiscoveryIdentity {
    static constexpr std::size_t tagLength = 16;
    static constexpr std::size_t keyLength = 32;
    // Host and every receiver must use this exact text; changing it makes
    // every trusted receiver unrecognised in discovery.
    static constexpr std::string_view label = "Quorvel/trusted-discovery-tag/v1/";

    // First 16 bytes of HMAC-SHA256(key, label + lower-case UUID text);
    // nothing unless the key is exactly 32 bytes.
    static std::optional<Bytes> tag(const Uuid& deviceID, ByteView key);
};

}  // namespace quorvel
