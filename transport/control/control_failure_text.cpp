/*
 * Produces the text to show for an exception that is held as an exception_ptr. failureDescription
 * rethrows it and lets the handlers sort it by type, falling back to genericFailureText where the
 * type has no text of its own.
 */
#include "transport/control/control_failure_text.hpp"

#include <system_error>

#include "core/crypto/session_crypto_error.hpp"
#include "core/pairing/pairing_error.hpp"
#include "core/pairing/qr_pairing_invitation_error.hpp"
#include "core/protocol/protocol_validation_error.hpp"
#include "core/support/json_coding.hpp"
#include "transport/control/control_connection_error.hpp"
#include "transport/control/control_payload_codec.hpp"

namespace quorvel {

std::string genericFailureText(const char* typeName, int caseNumber) {
    // For "PairingError" and 3 this ends in "(PairingError 오류 3.)".
    return "작업을 완료할 수 없습니다. (" + std::string(typeName) + " 오류 " +
           std::to_string(caseNumber) + ".)";
}

std::string failureDescription(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined, so null is answered first.
    if (!error) return genericFailureText("Error", 0);
    try {
        // The first matching handler wins, so specific types must stay above std::system_error,
        // and that above its base std::exception.
        std::rethrow_exception(error);
    } catch (const ControlConnectionError& e) {
        return std::string(e.description());
    } catch (const ProtocolValidationError& e) {
        return std::string(e.description());
    } catch (const QRPairingInvitationError& e) {
        return e.description();
    } catch (const PairingError& e) {
        return genericFailureText("PairingError", e.caseNumber());
    } catch (const SessionCryptoError& e) {
        return genericFailureText("SessionCryptoError", static_cast<int>(e.errorCase()));
    } catch (const MotionPacketFailure& e) {
        return genericFailureText("RemoteInputMotionPacketError", static_cast<int>(e.error()));
    } catch (const JsonCodingError&) {
        // A body that does not decode: the decoder's own words would echo the
        // peer's bytes, so the user sees the control channel's text.
        return std::string(
            ControlConnectionError(ControlConnectionErrorCase::protocolDecodeFailed).description());
    } catch (const std::system_error& e) {
        // Only the code's message, without the context string that what() may add.
        return e.code().message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    // Reached through the empty catch-all, for thrown values not derived from std::exception.
    return genericFailureText("Error", 0);
}

}  // namespace quorvel
