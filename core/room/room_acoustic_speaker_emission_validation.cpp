// The checks of the speaker-emission messages, each in its fixed order: the
// first failing rule decides the error and nothing is repaired.

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <variant>

#include "core/acoustic/acoustic_calibration_error.hpp"
#include "core/room/room_acoustic_speaker_emission.hpp"
#include "core/room/room_acoustic_speaker_emission_error.hpp"
#include "core/room/room_acoustic_speaker_emission_limits.hpp"
#include "core/support/bounds.hpp"

namespace quorvel {

namespace {

using Case = RoomAcousticSpeakerEmissionErrorCase;
using Phase = RoomAcousticSpeakerEmissionPhase;
namespace Limits = RoomAcousticSpeakerEmissionLimits;

[[noreturn]] void fail(Case c) {
    throw RoomAcousticSpeakerEmissionError(c);
}

// The condition is evaluated before the call, so one that reads an optional must guard that read
// itself.
void require(bool holds, Case c) {
    if (!holds) fail(c);
}

bool isTokenSized(const Bytes& token) {
    return token.size() == Limits::audioSessionTokenByteCount;
}

// An absent instant and a zero one both give false; presence is tested first, so an empty optional
// is not read.
bool isPresentNonZero(const std::optional<std::uint64_t>& instant) {
    return instant.has_value() && *instant != 0;
}

}  // namespace

// Unlike the other messages here, a prepare gives each group of rules its own error, so the order
// of the groups is visible to the caller.
void RoomAcousticSpeakerEmissionPrepare::validate() const {
    require(protocolVersion == Limits::protocolVersion, Case::unsupportedVersion);
    require(!measurementSessionID.isZero() && !challengeID.isZero() &&
                !measurementDeviceID.isZero() && !speakerDeviceID.isZero() &&
                measurementDeviceID != speakerDeviceID && !speakerSessionID.isZero(),
            Case::invalidIdentifier);
    // The two audio flags count as part of the session binding: a token of the right size is still
    // refused if either flag is false.
    require(isTokenSized(speakerAudioSessionToken) && programAudioMustRemainMuted &&
                microphoneInputMustNeverBeMonitored,
            Case::invalidSessionBinding);
    require(placementRevision != 0 && !speakerRouteFingerprint.empty() &&
                speakerRouteFingerprint.size() <= Limits::maximumRouteFingerprintByteCount,
            Case::invalidContext);
    require(!clockGeneration.isZero() && !clockCalibrationID.isZero(), Case::invalidClockBinding);
    // Translates the signal's own error type into this family's error; other exceptions pass
    // through.
    try {
        signal.validate(Limits::signalCheckSampleRate);
    } catch (const AcousticCalibrationError&) {
        fail(Case::invalidSignal);
    }
}

// Looks only at the start's own fields; whether it belongs to a prepare is for matches() to say.
// The cast makes targets from 2^63 upwards negative, so the one comparison with zero refuses both
// a zero target and one with the top bit set.
void RoomAcousticSpeakerEmissionStart::validate() const {
    require(protocolVersion == Limits::protocolVersion && !measurementSessionID.isZero() &&
                !challengeID.isZero() && !measurementDeviceID.isZero() &&
                !speakerDeviceID.isZero() && measurementDeviceID != speakerDeviceID &&
                !speakerSessionID.isZero() && isTokenSized(speakerAudioSessionToken) &&
                !clockGeneration.isZero() && !clockCalibrationID.isZero() &&
                static_cast<std::int64_t>(targetHostEmissionTimeNanoseconds) > 0,
            Case::invalidContext);
}

void RoomAcousticSpeakerEmissionCancel::validate() const {
    require(protocolVersion == Limits::protocolVersion && !measurementSessionID.isZero() &&
                !challengeID.isZero() && !speakerDeviceID.isZero() && !speakerSessionID.isZero() &&
                isTokenSized(speakerAudioSessionToken),
            Case::invalidContext);
}

// All the rules are worked out before the first one is enforced, so each must be safe to evaluate
// even when another fails. That is why the last one tests for presence before it reads the
// observed time.
void RoomAcousticSpeakerEmissionReceipt::validate() const {
    const bool hasFailure = phaseReportsFailure(phase);
    const bool hasTargets = targetHostEmissionTimeNanoseconds.has_value();
    const bool hasObserved = observedReceiverTimeNanoseconds.has_value();
    // The two targets come together or not at all: a host target without a receiver target is
    // refused, as is a pair in which either is zero. A route other than the built-in one is
    // accepted only for a cancelled or failing phase, so that a speaker on such a route can still
    // report why it did not play.
    const bool rules[] = {
        protocolVersion == Limits::protocolVersion,
        !measurementSessionID.isZero() && !challengeID.isZero() && !speakerDeviceID.isZero() &&
            !speakerSessionID.isZero(),
        within(sampleRateHz, 0, Limits::maximumSampleRateHz),
        within(outputVolume, 0, 1),
        failure.has_value() == hasFailure,
        route == AcousticAudioRouteKind::builtIn || phase == Phase::cancelled || hasFailure,
        hasTargets == targetReceiverEmissionTimeNanoseconds.has_value() &&
            (!hasTargets || (isPresentNonZero(targetHostEmissionTimeNanoseconds) &&
                             isPresentNonZero(targetReceiverEmissionTimeNanoseconds))),
        !hasObserved || *observedReceiverTimeNanoseconds != 0,
    };
    for (bool holds : rules) require(holds, Case::invalidReceipt);
    // Passing the host target's presence alone is enough, because the rules above have shown that
    // the receiver target is present exactly when it is.
    require(phaseCarriesItsTimes(phase, hasTargets, hasObserved), Case::invalidReceipt);
}

}  // namespace quorvel
