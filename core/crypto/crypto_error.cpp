/*
 * Builds the exception text from OpenSSL's per-thread error queue.
 */
#include "core/crypto/crypto_error.hpp"

#include <openssl/err.h>

namespace quorvel {
namespace {

std::string describe(const std::string& operation) {
    unsigned long code = ERR_get_error();
    // Drops the remaining entries so that a later failure does not report an old cause.
    ERR_clear_error();
    if (code == 0) return operation + " failed";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return operation + " failed: " + text;
}

}  // namespace

CryptoError::CryptoError(const std::string& operation) : std::runtime_error(describe(operation)) {}

}  // namespace quorvel
