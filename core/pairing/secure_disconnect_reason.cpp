#include "core/pairing/secure_disconnect_reason.hpp"

#include "core/protocol/protocol_validation_error.hpp"
#include "core/support/unicode_text.hpp"

namespace quorvel::SecureDisconnectReason {
namespace {

bool isValid(std::string_view reason) {
    return !trimmingWhitespacesAndNewlines(reason).empty() &&
           reason.size() <= maximumUTF8ByteCount && !containsControlCharacters(reason);
}

}  // namespace

void validate(std::string_view reason) {
    if (!isValid(reason)) {
        throw ProtocolValidationError(ProtocolValidationErrorCase::invalidDisconnectReason);
    }
}

std::string sanitized(std::string_view reason) {
    return std::string(isValid(reason) ? reason : defaultReason);
}

}  // namespace quorvel::SecureDisconnectReason
