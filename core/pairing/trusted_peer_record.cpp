/*
 * Derives a short readable fingerprint from a peer's signing key and maps the record to and from
 * JSON, its dates passing through the reference_date conversions. Decoding fills the target field
 * by field, so a throw part-way leaves the earlier fields already overwritten.
 */
#include "core/pairing/trusted_peer_record.hpp"

#include <cstdio>

#include "core/crypto/sha256.hpp"
#include "core/pairing/reference_date.hpp"
#include "core/support/json_coding.hpp"

namespace quorvel {

std::string TrustedPeerRecord::fingerprint() const {
    Bytes digest = sha256(signingPublicKey);
    std::string text;
    for (std::size_t i = 0; i < 8; ++i) {
        char pair[3];
        // Zero padding keeps the width fixed: byte 10 gives "0A", and eight bytes make 23
        // characters, 16 digits and 7 colons. The third char of the buffer holds the terminating
        // null.
        std::snprintf(pair, sizeof pair, "%02X", digest[i]);
        if (i > 0) text += ':';
        text += pair;
    }
    return text;
}

// By hand: the two dates are stored as seconds since the 2001 reference date.
void to_json(Json& j, const TrustedPeerRecord& value) {
    json::put(j, "deviceID", value.deviceID);
    json::put(j, "displayName", value.displayName);
    json::put(j, "signingPublicKey", value.signingPublicKey);
    json::put(j, "firstTrustedAt", reference_date::secondsSinceReferenceDate(value.firstTrustedAt));
    json::put(j, "lastVerifiedAt", reference_date::secondsSinceReferenceDate(value.lastVerifiedAt));
}

void from_json(const Json& j, TrustedPeerRecord& value) {
    json::get(j, "deviceID", value.deviceID);
    json::get(j, "displayName", value.displayName);
    json::get(j, "signingPublicKey", value.signingPublicKey);
    auto date = [&j](std::string_view key) {
        try {
            return reference_date::fromSecondsSinceReferenceDate(json::get<double>(j, key));
        } catch (const JsonCodingError& error) {
            // get<> already names the key for its own failures.
            if (!error.path().empty()) throw;
            // The date conversion does not know which key it was given, so its error gets the key
            // here.
            throw error.nested(key);
        }
    };
    value.firstTrustedAt = date("firstTrustedAt");
    value.lastVerifiedAt = date("lastVerifiedAt");
}

}  // namespace quorvel
