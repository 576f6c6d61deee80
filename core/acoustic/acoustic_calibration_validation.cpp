// The checks of the chirp-measurement payloads, each in its fixed order: the
// first failing rule decides the error and nothing is repaired.

#include <cmath>
#include <limits>

#include "core/acoustic/acoustic_calibration_error.hpp"
#include "core/acoustic/acoustic_calibration_limits.hpp"
#include "core/acoustic/acoustic_calibration_messages.hpp"

namespace quorvel {

namespace {

using Case = AcousticCalibrationErrorCase;

// The throw leaves the validator at once, so each later rule can rely on the earlier ones having
// held.
[[noreturn]] void fail(Case c) {
    throw AcousticCalibrationError(c);
}

// offset + duration + guard < capture, in unsigned 64-bit arithmetic where a
// sum that does not fit is too long rather than wrapped.
bool fitsBeforeEnd(std::uint64_t offset, std::uint64_t duration, std::uint64_t capture) {
    // Both sums are checked because the duration comes from a chirp that has not been validated
    // yet and may be of any size.
    std::uint64_t end = 0;
    if (__builtin_add_overflow(offset, duration, &end)) return false;
    if (__builtin_add_overflow(end, AcousticCalibrationLimits::guardIntervalMilliseconds, &end)) {
        return false;
    }
    // Strict: with a capture of 1000 ms and a chirp of 100 ms, an offset of 699 gives 999 and
    // fits, while 700 gives 1000 and does not.
    return end < capture;
}

// Returns a reference to one of the arguments, not a copy, so the result lives only as long as
// they do.
const DeviceID& roleHolder(AcousticCalibrationRole role, const DeviceID& initiator,
                           const DeviceID& responder) {
    return role == AcousticCalibrationRole::initiator ? initiator : responder;
}

}  // namespace

// The chirps' own checks come last, so a duration too long for the capture is reported as
// invalidTiming before the chirp itself is judged.
void AcousticCalibrationRequest::validate() const {
    using namespace AcousticCalibrationLimits;
    if (sessionID.isZero() || challengeID.isZero() || receiverID.isZero() || initiatorID.isZero() ||
        responderID.isZero()) {
        fail(Case::invalidIdentifier);
    }
    // Has to precede the role rule: with equal participants both roles would name the same device
    // and that rule could not tell them apart.
    if (initiatorID == responderID) fail(Case::identicalParticipants);
    if (receiverID != roleHolder(role, initiatorID, responderID)) fail(Case::invalidRole);
    if (sessionBindingToken.size() != static_cast<std::size_t>(sessionBindingTokenByteCount)) {
        fail(Case::invalidSessionToken);
    }
    if (captureDurationMilliseconds < minimumCaptureDurationMilliseconds ||
        captureDurationMilliseconds > maximumCaptureDurationMilliseconds) {
        fail(Case::invalidTiming);
    }
    // The lower bound is inclusive, so a chirp may start exactly at the guard interval, at 200 ms.
    if (emissionOffsetMilliseconds < guardIntervalMilliseconds ||
        !fitsBeforeEnd(emissionOffsetMilliseconds, emittedChirp.durationMilliseconds,
                       captureDurationMilliseconds)) {
        fail(Case::invalidTiming);
    }
    if (detectedEmissionOffsetMilliseconds < guardIntervalMilliseconds ||
        !fitsBeforeEnd(detectedEmissionOffsetMilliseconds, detectedChirp.durationMilliseconds,
                       captureDurationMilliseconds)) {
        fail(Case::invalidTiming);
    }
    // Both flags must be set; a request with either one false is refused with the same case as bad
    // timing.
    if (!requiresLocalUserApproval || !rawAudioMustRemainOnDevice) fail(Case::invalidTiming);
    // The initiator's own chirp must come before the one it listens for, and the responder's after
    // it. Own 300 and detected 800 suit an initiator only; equal offsets fail for both roles.
    const bool inOrder = role == AcousticCalibrationRole::initiator
                             ? emissionOffsetMilliseconds < detectedEmissionOffsetMilliseconds
                             : detectedEmissionOffsetMilliseconds < emissionOffsetMilliseconds;
    if (!inOrder) fail(Case::invalidRole);
    emittedChirp.validate();
    detectedChirp.validate();
}

void AcousticCalibrationStart::validate() const {
    if (sessionID.isZero() || challengeID.isZero() || receiverID.isZero() ||
        clockSessionID.isZero() || clockGeneration.isZero() || clockCalibrationID.isZero()) {
        fail(Case::invalidClockBinding);
    }
    if (targetHostEmissionTimeNanoseconds == 0) fail(Case::invalidStart);
}

// The last branch takes Cancel as the only case left. If another alternative were added to the
// variant without a branch here, std::get would throw std::bad_variant_access for it.
void AcousticCalibrationControl::validate() const {
    if (const auto* prepare = std::get_if<Prepare>(&value)) {
        prepare->request.validate();
    } else if (const auto* start = std::get_if<StartAt>(&value)) {
        start->start.validate();
    } else {
        const auto& cancel = std::get<Cancel>(value);
        if (cancel.sessionID.isZero() || cancel.challengeID.isZero() ||
            cancel.receiverID.isZero()) {
            fail(Case::invalidIdentifier);
        }
    }
}

void AcousticCalibrationStatus::validate() const {
    if (sessionID.isZero() || challengeID.isZero() || receiverID.isZero()) {
        fail(Case::invalidObservation);
    }
    // The comparison works both ways: a rejected or failed phase without a failure is refused, and
    // so is any other phase that carries one.
    const bool ended =
        phase == AcousticCalibrationPhase::rejected || phase == AcousticCalibrationPhase::failed;
    if (ended != failure.has_value()) fail(Case::invalidObservation);
}

void AcousticCalibrationObservation::validate() const {
    if (sessionID.isZero() || challengeID.isZero()) fail(Case::invalidObservation);
    if (receiverID != roleHolder(role, initiatorID, responderID)) fail(Case::invalidObservation);
    if (initiatorID == responderID) fail(Case::invalidObservation);
    if (intervalSamples < 1) fail(Case::invalidObservation);
    // NaN compares false with both bounds and would pass them, so finiteness is tested first. The
    // bounds themselves are allowed.
    if (!std::isfinite(signalToNoiseRatioDB) || signalToNoiseRatioDB < -20 ||
        signalToNoiseRatioDB > 120) {
        fail(Case::invalidObservation);
    }
    if (!std::isfinite(multipathQuality) || multipathQuality < 0 || multipathQuality > 1) {
        fail(Case::invalidObservation);
    }
    sampleClock.validate();
    endpointLatency.validate();
    // The interval must fit the longest capture at the clock's measured rate.
    std::int64_t sampleSpan = 0;
    // Keeps the span and the divisor below positive, and refuses a difference that does not fit 64
    // signed bits instead of letting it wrap.
    if (sampleClock.endSampleTime <= sampleClock.startSampleTime ||
        sampleClock.endHostTimeNanoseconds <= sampleClock.startHostTimeNanoseconds ||
        __builtin_sub_overflow(sampleClock.endSampleTime, sampleClock.startSampleTime,
                               &sampleSpan)) {
        fail(Case::invalidObservation);
    }
    const double hostSeconds = static_cast<double>(sampleClock.endHostTimeNanoseconds -
                                                   sampleClock.startHostTimeNanoseconds) /
                               1'000'000'000.0;
    // A clock that counted 96,000 samples in 2 s of host time runs at 48,000 per second, so the
    // longest capture of 3 s holds 144,000 samples.
    const double longest =
        static_cast<double>(sampleSpan) / hostSeconds *
        (static_cast<double>(AcousticCalibrationLimits::maximumCaptureDurationMilliseconds) /
         1000.0);
    // 2^63 itself does not fit; every double below it does.
    constexpr double limit = 9223372036854775808.0;
    // Must come before the cast below, since converting a double outside the integer's range is
    // undefined behaviour.
    if (!std::isfinite(longest) || std::trunc(longest) >= limit) fail(Case::invalidObservation);
    // The fraction is dropped, so with 144,000.7 samples an interval of 144,000 passes and 144,001
    // fails.
    if (intervalSamples > static_cast<std::int64_t>(std::trunc(longest))) {
        fail(Case::invalidObservation);
    }
}

}  // namespace quorvel
