#pragma once

#include <string_view>

namespace quorvel {

// The check of a received disconnect's reason. Throws
// ProtocolValidationError(invalidDisconnectReason) where
// SecureDisconnectReason::isValid is false.
void validateDisconnectReason(std::string_view reason);

}  // namespace quorvel
