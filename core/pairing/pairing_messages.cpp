#include "core/pairing/pairing_messages.hpp"

namespace quorvel {

void to_json(Json& j, const PairingCommitment& value) {
    json::put(j, "protocolVersion", value.protocolVersion);
    json::put(j, "role", value.role);
    json::put(j, "digest", value.digest);
}

void from_json(const Json& j, PairingCommitment& value) {
    json::get(j, "protocolVersion", value.protocolVersion);
    json::get(j, "role", value.role);
    json::get(j, "digest", value.digest);
}

void to_json(Json& j, const PairingHello& value) {
    json::put(j, "protocolVersion", value.protocolVersion);
    json::put(j, "role", value.role);
    json::put(j, "deviceID", value.deviceID);
    json::put(j, "deviceName", value.deviceName);
    json::put(j, "nonce", value.nonce);
    json::put(j, "ephemeralPublicKey", value.ephemeralPublicKey);
}

void from_json(const Json& j, PairingHello& value) {
    json::get(j, "protocolVersion", value.protocolVersion);
    json::get(j, "role", value.role);
    json::get(j, "deviceID", value.deviceID);
    json::get(j, "deviceName", value.deviceName);
    json::get(j, "nonce", value.nonce);
    json::get(j, "ephemeralPublicKey", value.ephemeralPublicKey);
}

void to_json(Json& j, const PairingPINProof& value) {
    json::put(j, "protocolVersion", value.protocolVersion);
    json::put(j, "role", value.role);
    json::put(j, "authenticationTag", value.authenticationTag);
}

void from_json(const Json& j, PairingPINProof& value) {
    json::get(j, "protocolVersion", value.protocolVersion);
    json::get(j, "role", value.role);
    json::get(j, "authenticationTag", value.authenticationTag);
}

void to_json(Json& j, const PairingPINResponse& value) {
    json::put(j, "protocolVersion", value.protocolVersion);
    json::put(j, "role", value.role);
    json::put(j, "accepted", value.accepted);
    json::put(j, "authenticationTag", value.authenticationTag);
}

void from_json(const Json& j, PairingPINResponse& value) {
    json::get(j, "protocolVersion", value.protocolVersion);
    json::get(j, "role", value.role);
    json::get(j, "accepted", value.accepted);
    json::get(j, "authenticationTag", value.authenticationTag);
}

void to_json(Json& j, const PairingConfirmation& value) {
    json::put(j, "role", value.role);
    json::put(j, "authenticationTag", value.authenticationTag);
}

void from_json(const Json& j, PairingConfirmation& value) {
    json::get(j, "role", value.role);
    json::get(j, "authenticationTag", value.authenticationTag);
}

void to_json(Json& j, const IdentityClaim& value) {
    json::put(j, "role", value.role);
    json::put(j, "signingPublicKey", value.signingPublicKey);
    json::put(j, "signature", value.signature);
    json::put(j, "channelBindingTag", value.channelBindingTag);
}

void from_json(const Json& j, IdentityClaim& value) {
    json::get(j, "role", value.role);
    json::get(j, "signingPublicKey", value.signingPublicKey);
    json::get(j, "signature", value.signature);
    json::get(j, "channelBindingTag", value.channelBindingTag);
}

void to_json(Json& j, const TrustedResumptionProof& value) {
    json::put(j, "protocolVersion", value.protocolVersion);
    json::put(j, "role", value.role);
    json::put(j, "signingPublicKey", value.signingPublicKey);
    json::put(j, "signature", value.signature);
}

void from_json(const Json& j, TrustedResumptionProof& value) {
    json::get(j, "protocolVersion", value.protocolVersion);
    json::get(j, "role", value.role);
    json::get(j, "signingPublicKey", value.signingPublicKey);
    json::get(j, "signature", value.signature);
}

void to_json(Json& j, const TrustedResumptionRequest& value) {
    json::put(j, "protocolVersion", value.protocolVersion);
    json::put(j, "proof", value.proof);
}

void from_json(const Json& j, TrustedResumptionRequest& value) {
    json::get(j, "protocolVersion", value.protocolVersion);
    json::get(j, "proof", value.proof);
}

void to_json(Json& j, const TrustedResumptionResponse& value) {
    json::put(j, "protocolVersion", value.protocolVersion);
    json::put(j, "accepted", value.accepted);
    json::put(j, "proof", value.proof);
}

void from_json(const Json& j, TrustedResumptionResponse& value) {
    json::get(j, "protocolVersion", value.protocolVersion);
    json::get(j, "accepted", value.accepted);
    json::get(j, "proof", value.proof);
}

}  // namespace quorvel
