/*
 * Names the JSON fields of the QR advertisement and hashes the value over the same six fields that
 * its equality compares, so equal advertisements hash alike.
 */
#include "core/pairing/qr_pairing_advertisement.hpp"

#include <string_view>

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(QRPairingAdvertisement, formatVersion, protocolVersion, invitationID,
                    receiverBinding, expiresAtSeconds, authenticationTag)

}  // namespace quorvel

std::size_t std::hash<quorvel::QRPairingAdvertisement>::operator()(
    const quorvel::QRPairingAdvertisement& value) const noexcept {
    auto bytesHash = [](const quorvel::Bytes& bytes) {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    std::size_t seed = 0;
    auto mix = [&seed](std::size_t h) {
        // Adding the shifted seed makes the result depend on the order of the calls; with a plain
        // XOR, two equal version numbers would cancel each other out.
        seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    mix(std::hash<std::int64_t>{}(value.formatVersion));
    mix(std::hash<std::int64_t>{}(value.protocolVersion));
    mix(std::hash<quorvel::Uuid>{}(value.invitationID));
    mix(bytesHash(value.receiverBinding));
    mix(std::hash<std::int64_t>{}(value.expiresAtSeconds));
    mix(bytesHash(value.authenticationTag));
    return seed;
}
