#pragma once

#include <cstdint>

#include "core/input/remote_input_capabilities.hpp"
#include "core/input/remote_input_envelope.hpp"
#include "core/input/remote_input_grant.hpp"
#include "core/support/case_error.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// What to do with a receiver's current grant when it asks for input again or
// the host re-evaluates input.
enum class RemoteInputGrantRefreshAction { keepCurrent, resendCurrent, rotate };
QUORVEL_ENUM_NAMES(RemoteInputGrantRefreshAction, "keepCurrent", "resendCurrent", "rotate");

enum class RemoteInputGrantSessionErrorCase {
    acknowledgementMismatch,
    notAcknowledged,
    expired,
    replayedOrReorderedSequence,
};
QUORVEL_ENUM_NAMES(RemoteInputGrantSessionErrorCase, "acknowledgementMismatch", "notAcknowledged",
                   "expired", "replayedOrReorderedSequence");
// clang-format off
QUORVEL_ERROR_TEXTS(RemoteInputGrantSessionErrorCase,
    "수신기의 입력 권한 확인 번호가 일치하지 않습니다.",
    "수신기가 아직 입력 권한을 활성화하지 않았습니다.",
    "수신기의 입력 권한 시간이 만료되었습니다.",
    "재전송되었거나 순서가 뒤바뀐 입력을 차단했습니다.");
// clang-format on

using RemoteInputGrantSessionError = CaseError<RemoteInputGrantSessionErrorCase>;

// The grant the host last issued to one receiver, whether the receiver has
// confirmed it, and the highest envelope sequence accepted under it. Instants
// are continuous-clock nanoseconds (the clock keeps counting through sleep).
// A plain value; the model keeps one per receiver on the main actor.
class RemoteInputGrantSession {
public:
    // The per-envelope check of the grant's identifier, receiver, display,
    // required capability and event ranges; the host passes the protocol's
    // validate(envelope, grant, receiver), which throws ProtocolValidationError.
    using EnvelopeCheck = void (*)(const RemoteInputEnvelope&, const RemoteInputGrant&,
                                   const DeviceID&);

    // A newly issued grant: not acknowledged, nothing accepted yet.
    RemoteInputGrantSession(RemoteInputGrant grant, std::uint64_t issuedAtNanoseconds);

    const RemoteInputGrant& grant() const { return grant_; }
    std::uint64_t issuedAtNanoseconds() const { return issuedAtNanoseconds_; }
    bool isAcknowledged() const { return isAcknowledged_; }
    std::uint64_t lastAcceptedSequence() const { return lastAcceptedSequence_; }

    // Throws acknowledgementMismatch, changing nothing, unless `grantID` names
    // the current grant. Acknowledging twice is harmless.
    void acknowledge(const Uuid& grantID);

    // The grant's age has reached its lifetime.
    bool isExpired(std::uint64_t nowNanoseconds) const;

    RemoteInputGrantRefreshAction refreshAction(RemoteInputCapabilities requestedCapabilities,
                                                bool forceRotation,
                                                std::uint64_t nowNanoseconds) const;

    // Admits one envelope from `receiver` or throws, first failure winning:
    // notAcknowledged, expired, replayedOrReorderedSequence, then the
    // envelope check's own error. Only an admitted envelope raises the
    // accepted sequence; sequences may skip values.
    void accept(const RemoteInputEnvelope& envelope, const DeviceID& receiver,
                std::uint64_t nowNanoseconds, EnvelopeCheck envelopeCheck);

private:
    // Age in whole nanoseconds compared with a lifetime in milliseconds.
    bool hasReached(std::uint64_t milliseconds, std::uint64_t nowNanoseconds) const;

    RemoteInputGrant grant_;
    std::uint64_t issuedAtNanoseconds_ = 0;
    bool isAcknowledged_ = false;
    std::uint64_t lastAcceptedSequence_ = 0;
};

}  // namespace quorvel
