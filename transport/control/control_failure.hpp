#pragma once

#include <system_error>

#include "core/crypto/crypto_error.hpp"
#include "core/crypto/session_crypto_error.hpp"
#include "core/pairing/pairing_error.hpp"
#include "core/pairing/qr_pairing_invitation_error.hpp"
#include "core/protocol/protocol_validation_error.hpp"
#include "core/support/failure.hpp"

namespace quorvel {

class JsonCodingError;

// The failures of the errors a control connection and the pairing sessions
// meet, each built where its error is caught. An error with a Korean text of
// its own shows it (the connection's errors through Failure::of, protocol
// validation, the QR invitation); the others (pairing, channel cipher, motion
// packet, the cryptography library) show the generic failure text naming their
// type and case number.
[[nodiscard]] Failure failureOf(const SessionCryptoError& error);
[[nodiscard]] Failure failureOf(const PairingError& error);
[[nodiscard]] Failure failureOf(const QRPairingInvitationError& error);
[[nodiscard]] Failure failureOf(const ProtocolValidationError& error);
// OpenSSL's words stay in the detail.
[[nodiscard]] Failure failureOf(const CryptoError& error);
// A body that does not decode shows the control channel's text: the decoder's
// own words could echo the peer's bytes, so only the member path is kept.
[[nodiscard]] Failure failureOf(const JsonCodingError& error);
// The stream broke under the connection: the user sees that the control
// connection ended; the system's words go to the detail.
[[nodiscard]] Failure streamFailure(std::error_code error);

// True when a control connection ended with `failure` because it refused
// what its peer sent (a frame of a wrong length or in the wrong encryption
// state, a record that does not open or comes out of sequence, a body that
// does not decode), not because the connection was lost or timed out.
bool isPeerProtocolViolation(const Failure& failure);

}  // namespace quorvel
