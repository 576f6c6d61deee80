#pragma once

#include "core/crypto/symmetric_key.hpp"
#include "core/support/bytes.hpp"

namespace quorvel {

// HMAC-SHA256 tag (32 bytes) of the data under the key. Pure function, any thread.
Bytes hmacSha256(ByteView key, ByteView data);
// The same tag written straight into a key that is wiped when dropped, for
// tags that are themselves secrets.
SymmetricKey hmacSha256Key(ByteView key, ByteView data);

}  // namespace quorvel
