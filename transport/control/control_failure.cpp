/*
 * Converts caught exceptions and stream error codes into Failure values, and judges from such a
 * value whether the peer broke the protocol. The domain and code set during conversion identify
 * the error later, so isPeerProtocolViolation depends on what the converters write.
 */
#include "transport/control/control_failure.hpp"

#include "core/input/relative_pointer_motion_packet.hpp"
#include "core/support/json_coding_error.hpp"
#include "transport/control/control_connection_error.hpp"

namespace quorvel {

Failure failureOf(const SessionCryptoError& error) {
    // The text argument stays empty and what() goes into the detail, unlike the converters that
    // pass a description() as the text.
    return Failure::make("SessionCryptoError", static_cast<int>(error.errorCase()), {},
                         error.what());
}

Failure failureOf(const PairingError& error) {
    return Failure::make("PairingError", static_cast<int>(error.errorCase()), {}, error.what());
}

Failure failureOf(const QRPairingInvitationError& error) {
    return Failure::make("QRPairingInvitationError", static_cast<int>(error.errorCase()),
                         error.description());
}

Failure failureOf(const ProtocolValidationError& error) {
    return Failure::make("ProtocolValidationError", static_cast<int>(error.errorCase()),
                         error.description());
}

Failure failureOf(const CryptoError& error) {
    return Failure::make("CryptoError", 0, {}, error.what());
}

Failure failureOf(const JsonCodingError& error) {
    // Built from the connection's case to get its text, then relabelled with the decoder's domain.
    // A path of "a.b" gives the detail "at a.b"; an empty path gives an empty detail.
    auto failure = Failure::of(ControlConnectionErrorCase::protocolDecodeFailed,
                               error.path().empty() ? std::string() : "at " + error.path());
    failure.domain = "JsonCodingError";
    failure.code = 0;
    return failure;
}

Failure streamFailure(std::error_code error) {
    auto failure = Failure::of(ControlConnectionErrorCase::connectionClosed,
                               std::string(error.category().name()) + ": " + error.message());
    failure.domain = "ControlStreamError";
    failure.code = error.value();
    return failure;
}

bool isPeerProtocolViolation(const Failure& failure) {
    // Decoding failures are matched by domain because failureOf replaced it; this literal must
    // stay equal to the one assigned there.
    if (failure.domain == "JsonCodingError" || failure.caseOf<RemoteInputMotionPacketError>()) {
        return true;
    }
    if (const auto crypto = failure.caseOf<SessionCryptoErrorCase>()) {
        // The host's own sending sequence running out is no fault of the peer.
        return *crypto != SessionCryptoErrorCase::sequenceExhausted;
    }
    const auto connection = failure.caseOf<ControlConnectionErrorCase>();
    // With no connection case present, the empty optional equals none of these, so the answer is
    // false.
    return connection == ControlConnectionErrorCase::invalidFrameLength ||
           connection == ControlConnectionErrorCase::invalidEncryptionState ||
           connection == ControlConnectionErrorCase::protocolDecodeFailed;
}

}  // namespace quorvel
