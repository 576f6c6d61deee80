#pragma once

#include "core/support/case_error.hpp"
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

// what() is "PairingError.<case>", for logs; never shown as a translation.
using PairingError = CaseError<PairingErrorCase>;

}  // namespace quorvel
