#include "core/pairing/qr_pairing_advertisement.hpp"

#include <string_view>

namespace quorvel {

void to_json(Json& j, const QRPairingAdvertisement& value) {
    json::put(j, "formatVersion", value.formatVersion);
    json::put(j, "protocolVersion", value.protocolVersion);
    json::put(j, "invitationID", value.invitationID);
    json::put(j, "receiverBinding", value.receiverBinding);
    json::put(j, "expiresAtSeconds", value.expiresAtSeconds);
    json::put(j, "authenticationTag", value.authenticationTag);
}

void from_json(const Json& j, QRPairingAdvertisement& value) {
    json::get(j, "formatVersion", value.formatVersion);
    json::get(j, "protocolVersion", value.protocolVersion);
    json::get(j, "invitationID", value.invitationID);
    json::get(j, "receiverBinding", value.receiverBinding);
    json::get(j, "expiresAtSeconds", value.expiresAtSeconds);
    json::get(j, "authenticationTag", value.authenticationTag);
}

}  // namespace quorvel

std::size_t std::hash<quorvel::QRPairingAdvertisement>::operator()(
    const quorvel::QRPairingAdvertisement& value) const noexcept {
    auto bytesHash = [](const quorvel::Bytes& bytes) {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    std::size_t seed = 0;
    auto mix = [&seed](std::size_t h) {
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
