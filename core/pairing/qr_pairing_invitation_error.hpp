/*
 * Declares the error that the QR invitation code throws: a case, a status and a text prepared at
 * construction, so that reading it later needs no formatting.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace quorvel {

// A new case also needs its text in describe, or its description stays empty.
enum class QRPairingInvitationErrorCase {
    randomGenerationFailed,
    invalidPayload,
    protocolVersionMismatch,
    expired,
    lifetimeTooLong,
    invalidAdvertisement,
    unexpectedHostIdentity,
    unexpectedReceiverIdentity,
};

// An error of the QR invitation and its answer, with the text shown to the user.
class QRPairingInvitationError : public std::exception {
public:
    explicit QRPairingInvitationError(QRPairingInvitationErrorCase c, std::int32_t status = 0);
    static QRPairingInvitationError randomGenerationFailed(std::int32_t status) {
        return QRPairingInvitationError(QRPairingInvitationErrorCase::randomGenerationFailed,
                                        status);
    }

    QRPairingInvitationErrorCase errorCase() const { return case_; }
    // The random generator's status; meaningful for randomGenerationFailed only.
    std::int32_t status() const { return status_; }
    const std::string& description() const { return description_; }
    // The pointer refers to this object's own string, so it must not be kept longer than the
    // exception.
    const char* what() const noexcept override { return description_.c_str(); }

    // The status counts only for randomGenerationFailed: -1 and -2 differ there, while two expired
    // errors are equal whatever their status. The description follows from both and is not
    // compared.
    bool operator==(const QRPairingInvitationError& other) const {
        return case_ == other.case_ &&
               (case_ != QRPairingInvitationErrorCase::randomGenerationFailed ||
                status_ == other.status_);
    }

private:
    QRPairingInvitationErrorCase case_;
    std::int32_t status_;
    std::string description_;
};

}  // namespace quorvel
