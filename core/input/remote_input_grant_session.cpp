#include "core/input/remote_input_grant_session.hpp"

#include <limits>
#include <stdexcept>
#include <utility>

namespace quorvel {

namespace {
constexpr std::uint64_t kNanosecondsPerMillisecond = 1'000'000;
}  // namespace

RemoteInputGrantSession::RemoteInputGrantSession(RemoteInputGrant grant,
                                                 std::uint64_t issuedAtNanoseconds)
    : grant_(std::move(grant)), issuedAtNanoseconds_(issuedAtNanoseconds) {}

void RemoteInputGrantSession::acknowledge(const Uuid& grantID) {
    if (grantID != grant_.id) {
        throw RemoteInputGrantSessionError(
            RemoteInputGrantSessionErrorCase::acknowledgementMismatch);
    }
    isAcknowledged_ = true;
}

bool RemoteInputGrantSession::hasReached(std::uint64_t milliseconds,
                                         std::uint64_t nowNanoseconds) const {
    // An instant before the issue (a clock that was not the one that stamped
    // it) counts as age 0; a lifetime beyond the nanosecond range never ends.
    const std::uint64_t age =
        nowNanoseconds > issuedAtNanoseconds_ ? nowNanoseconds - issuedAtNanoseconds_ : 0;
    if (milliseconds > std::numeric_limits<std::uint64_t>::max() / kNanosecondsPerMillisecond) {
        return false;
    }
    return age >= milliseconds * kNanosecondsPerMillisecond;
}

bool RemoteInputGrantSession::isExpired(std::uint64_t nowNanoseconds) const {
    return hasReached(grant_.validForMilliseconds, nowNanoseconds);
}

RemoteInputGrantRefreshAction RemoteInputGrantSession::refreshAction(
    RemoteInputCapabilities requestedCapabilities, bool forceRotation,
    std::uint64_t nowNanoseconds) const {
    if (requestedCapabilities != grant_.capabilities) return RemoteInputGrantRefreshAction::rotate;
    if (isExpired(nowNanoseconds)) return RemoteInputGrantRefreshAction::rotate;
    if (!isAcknowledged_) return RemoteInputGrantRefreshAction::resendCurrent;
    if (forceRotation) return RemoteInputGrantRefreshAction::rotate;
    // Kept for two thirds of the lifetime (rounded up), so a receiver that
    // keeps asking is given a new grant well before the old one expires.
    const std::uint64_t keepFor = grant_.validForMilliseconds - grant_.validForMilliseconds / 3;
    if (!hasReached(keepFor, nowNanoseconds)) return RemoteInputGrantRefreshAction::keepCurrent;
    return RemoteInputGrantRefreshAction::rotate;
}

void RemoteInputGrantSession::accept(const RemoteInputEnvelope& envelope, const DeviceID& receiver,
                                     std::uint64_t nowNanoseconds, EnvelopeCheck envelopeCheck) {
    using Case = RemoteInputGrantSessionErrorCase;
    if (!isAcknowledged_) throw RemoteInputGrantSessionError(Case::notAcknowledged);
    if (isExpired(nowNanoseconds)) throw RemoteInputGrantSessionError(Case::expired);
    if (envelope.sequence <= lastAcceptedSequence_) {
        throw RemoteInputGrantSessionError(Case::replayedOrReorderedSequence);
    }
    // Without its check no envelope is admitted.
    if (envelopeCheck == nullptr) throw std::invalid_argument("remote input: no envelope check");
    envelopeCheck(envelope, grant_, receiver);
    lastAcceptedSequence_ = envelope.sequence;
}

}  // namespace quorvel
