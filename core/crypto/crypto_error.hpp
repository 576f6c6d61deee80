#pragma once

#include <stdexcept>
#include <string>

namespace quorvel {

// A failure of the cryptography library itself (key generation, agreement,
// signing, random source), as opposed to a peer's bad input. Carries the
// operation and OpenSSL's first queued error text for the log; never secrets.
class CryptoError : public std::runtime_error {
public:
    explicit CryptoError(const std::string& operation);
};

}  // namespace quorvel
