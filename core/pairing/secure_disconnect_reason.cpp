/*
 * Passes a valid disconnect reason on unchanged, outer whitespace included, or replaces it whole
 * with the default text; it does not shorten or repair one.
 */
#include "core/pairing/secure_disconnect_reason.hpp"

#include "core/support/unicode_text.hpp"

namespace quorvel::SecureDisconnectReason {
bool isValid(std::string_view reason) {
    return !trimmingWhitespacesAndNewlines(reason).empty() &&
           reason.size() <= maximumUTF8ByteCount && !containsControlCharacters(reason);
}

std::string sanitized(std::string_view reason) {
    return std::string(isValid(reason) ? reason : defaultReason);
}

}  // namespace quorvel::SecureDisconnectReason
