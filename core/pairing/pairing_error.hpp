#pragma once

#include <exception>

#include "core/support/enum_names.hpp"

namespace quorvel {

// The one error of the pairing cryptography. It has no user-facing text: the
// pairing sessions decide what the user sees. The raw values are the case
// numbers that a session's generic failure text names.
enum class PairingErrorCase {
    invalidNonce,
    invalidDeviceName,
    invalidPublicKey,
    sameRole,
    protocolVersionMismatch,
    handshakeNotDerived,
    invalidCode,
    invalidConfirmation,
    invalidIdentityClaim,
    invalidCommitment,
    invalidPINProof,
    invalidPINResponse,
    invalidTrustedResumptionProof,
    unexpectedHandshakeMessage,
    // A peer hello whose device identifier is the zero identifier or our own.
    invalidDeviceID,
};

QUORVEL_ENUM_NAMES(PairingErrorCase, "invalidNonce", "invalidDeviceName", "invalidPublicKey",
                   "sameRole", "protocolVersionMismatch", "handshakeNotDerived", "invalidCode",
                   "invalidConfirmation", "invalidIdentityClaim", "invalidCommitment",
                   "invalidPINProof", "invalidPINResponse", "invalidTrustedResumptionProof",
                   "unexpectedHandshakeMessage", "invalidDeviceID");

class PairingError : public std::exception {
public:
    explicit PairingError(PairingErrorCase c) : case_(c) {}
    PairingErrorCase errorCase() const { return case_; }
    // The case number, as the sessions' generic failure text shows it.
    int caseNumber() const { return static_cast<int>(case_); }
    // "PairingError.<case>", for logs; never shown as a translation.
    const char* what() const noexcept override;

    bool operator==(const PairingError& other) const { return case_ == other.case_; }

private:
    PairingErrorCase case_;
};

}  // namespace quorvel
