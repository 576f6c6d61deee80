/*
 * Holds the rules that the messages of the synchronized pulse must meet, along with their JSON
 * field lists. Each validate stops at the first broken rule by throwing SurroundGroupPulseError,
 * so the order of the checks decides which case the caller sees. Prepare, start and cancel are
 * judged alike on identifiers and token length, while the signal range lives in one function that
 * the pulse plan calls too. The checks look at one message alone; whether it fits an earlier one
 * is decided elsewhere, by matches or the coordinator.
 */
#include "core/surround/surround_group_pulse.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <type_traits>

#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"
#include "core/support/json_one_of.hpp"
#include "core/surround/surround_group_pulse_error.hpp"

namespace quorvel {

namespace {

using Case = SurroundGroupPulseErrorCase;

[[noreturn]] void fail(Case c) {
    throw SurroundGroupPulseError(c);
}

// Takes pointers so that the list does not copy the identifiers. They are used only during the
// call.
bool anyZero(std::initializer_list<const Uuid*> ids) {
    return std::any_of(ids.begin(), ids.end(), [](const Uuid* id) { return id->isZero(); });
}

constexpr std::size_t kAudioSessionTokenBytes = 16;
constexpr std::uint64_t kLargestSignedTime = std::numeric_limits<std::int64_t>::max();

// An absent time passes but a zero does not, so zero can never stand in for "no time".
bool nonZeroWhenPresent(const std::optional<std::uint64_t>& time) {
    return !time || *time != 0;
}

}  // namespace

void SurroundGroupPulseLimits::validateSignal(double frequencyHz,
                                              std::uint64_t durationMilliseconds,
                                              double targetPeakDBFS) {
    // The duration bounds are inclusive: 20 and 300 ms pass, 19 and 301 do not.
    if (!finiteWithin(frequencyHz, minimumFrequencyHz, maximumFrequencyHz) ||
        durationMilliseconds < minimumDurationMilliseconds ||
        durationMilliseconds > maximumDurationMilliseconds ||
        !finiteWithin(targetPeakDBFS, -60.0, -18.0)) {
        fail(Case::invalidSignal);
    }
}

void SurroundGroupPulsePrepare::validate() const {
    if (anyZero({&groupID, &pulseID, &challengeID, &sessionID, &receiverID.rawValue})) {
        fail(Case::invalidIdentifier);
    }
    // Only the length of the token is judged, not its content. Both flags default to false, so a
    // sender has to set them explicitly or the prepare is refused.
    if (audioSessionToken.size() != kAudioSessionTokenBytes || !programAudioMustRemainMuted ||
        !microphoneInputMustNeverBeMonitored) {
        fail(Case::invalidSessionBinding);
    }
    if (clockGeneration.isZero() || clockCalibrationID.isZero()) fail(Case::invalidClockBinding);
    if (participantCount < SurroundGroupPulseLimits::minimumParticipantCount ||
        participantCount > SurroundGroupPulseLimits::maximumParticipantCount) {
        fail(Case::invalidParticipantCount);
    }
    SurroundGroupPulseLimits::validateSignal(frequencyHz, durationMilliseconds, targetPeakDBFS);
}

// No clock is read here, so a target already in the past passes. The lead is bounded when the
// coordinator schedules the start, and the tie to a prepare is tested by matches.
void SurroundGroupPulseStart::validate() const {
    if (anyZero({&groupID, &pulseID, &challengeID, &sessionID, &receiverID.rawValue})) {
        fail(Case::invalidIdentifier);
    }
    if (audioSessionToken.size() != kAudioSessionTokenBytes) fail(Case::invalidSessionBinding);
    if (clockGeneration.isZero() || clockCalibrationID.isZero()) fail(Case::invalidClockBinding);
    // The upper bound is 2^63 - 1, the largest value that stays positive in a signed 64-bit
    // integer.
    if (targetHostPresentationTimeNanoseconds == 0 ||
        targetHostPresentationTimeNanoseconds > kLargestSignedTime) {
        fail(Case::invalidPresentationTime);
    }
}

// A cancel carries no clock identifiers, so it has no clock binding to check.
void SurroundGroupPulseCancel::validate() const {
    if (anyZero({&groupID, &pulseID, &challengeID, &sessionID, &receiverID.rawValue})) {
        fail(Case::invalidIdentifier);
    }
    if (audioSessionToken.size() != kAudioSessionTokenBytes) fail(Case::invalidSessionBinding);
}

void SurroundGroupPulseReceipt::validate() const {
    // The call to fail throws, so refuse never returns and each later check can rely on the
    // earlier ones having passed.
    const auto refuse = [] { fail(Case::invalidReceipt); };
    if (anyZero({&groupID, &pulseID, &challengeID, &sessionID, &receiverID.rawValue})) refuse();
    // Either zero passes: -0 compares equal to 0.
    if (!finiteWithin(sampleRateHz, 0.0, 192'000.0)) refuse();
    if (!finiteWithin(outputVolume, 0.0, 1.0)) refuse();
    // Comparing the two answers refuses both a failure phase without a reason and a reason
    // attached to any other phase.
    if (failure.has_value() != phaseReportsFailure(phase)) refuse();
    // A receipt with a failure may name any route, which lets a receiver report unsupportedRoute
    // together with the route it is really on.
    if (!failure && route != AcousticAudioRouteKind::builtIn) refuse();
    const bool hostTarget = targetHostPresentationTimeNanoseconds.has_value();
    // The host and receiver targets come as a pair or not at all. That is why the phase check
    // below needs only hostTarget to know about both.
    if (hostTarget != targetReceiverPresentationTimeNanoseconds.has_value()) refuse();
    if (!nonZeroWhenPresent(targetHostPresentationTimeNanoseconds) ||
        !nonZeroWhenPresent(targetReceiverPresentationTimeNanoseconds) ||
        !nonZeroWhenPresent(observedReceiverTimeNanoseconds)) {
        refuse();
    }
    if (!phaseCarriesItsTimes(phase, hostTarget, observedReceiverTimeNanoseconds.has_value())) {
        refuse();
    }
}

// These lists name every field of their struct. The receipt has no token or clock identifiers, so
// it can be tied to its pulse only through the identifiers and the role.
QUORVEL_JSON_FIELDS(SurroundGroupPulsePrepare, groupID, pulseID, challengeID, sessionID, receiverID,
                    audioSessionToken, clockGeneration, clockCalibrationID, channelRole,
                    participantCount, authorization, frequencyHz, durationMilliseconds,
                    targetPeakDBFS, programAudioMustRemainMuted,
                    microphoneInputMustNeverBeMonitored)

QUORVEL_JSON_FIELDS(SurroundGroupPulseStart, groupID, pulseID, challengeID, sessionID, receiverID,
                    audioSessionToken, clockGeneration, clockCalibrationID,
                    targetHostPresentationTimeNanoseconds)

QUORVEL_JSON_FIELDS(SurroundGroupPulseCancel, groupID, pulseID, challengeID, sessionID, receiverID,
                    audioSessionToken)

QUORVEL_JSON_UNLABELLED(SurroundGroupPulseControl::Prepare, prepare)
QUORVEL_JSON_UNLABELLED(SurroundGroupPulseControl::StartAt, start)
QUORVEL_JSON_UNLABELLED(SurroundGroupPulseControl::Cancel, cancel)

QUORVEL_JSON_ONE_OF(SurroundGroupPulseControl, value, kPrepareStartCancelCaseNames)

QUORVEL_JSON_FIELDS(SurroundGroupPulseReceipt, groupID, pulseID, challengeID, sessionID, receiverID,
                    channelRole, phase, route, sampleRateHz, outputVolume,
                    targetHostPresentationTimeNanoseconds,
                    targetReceiverPresentationTimeNanoseconds, observedReceiverTimeNanoseconds,
                    failure)

}  // namespace quorvel
