/*
 * Turns a false result of the reason check into an exception, so a caller continues only with an
 * accepted reason.
 */
#include "core/protocol/disconnect_reason_validation.hpp"

#include "core/pairing/secure_disconnect_reason.hpp"
#include "core/protocol/protocol_validation_error.hpp"

namespace quorvel {

void validateDisconnectReason(std::string_view reason) {
    if (!SecureDisconnectReason::isValid(reason)) {
        throw ProtocolValidationError(ProtocolValidationErrorCase::invalidDisconnectReason);
    }
}

}  // namespace quorvel
