/*
 * Builds the timed script of test sounds for a calibration and checks such scripts against fixed
 * limits. The builder checks the context, picks the speakers, lays the steps end to end on one
 * time line and passes the result through the same validate that a caller can run on any other
 * sequence. Each broken sequence rule gives the same error, so the caller can't tell which one
 * failed.
 */
#include "core/surround/distributed_audio_test_sound_sequence.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/support/json_fields.hpp"

namespace quorvel {

namespace {

using Limits = DistributedAudioTestSoundLimits;
using Signal = DistributedAudioTestSignalKind;

[[noreturn]] void failSequence() {
    throw DistributedAudioTestSoundError(DistributedAudioTestSoundErrorCase::invalidSequence);
}

}  // namespace

void DistributedAudioTestSoundSequence::validate() const {
    if (calibrationID.isZero() || challengeID.isZero()) failSequence();
    // The set serves twice: a size below the list's reveals a repeated speaker, and the step loop
    // looks up each sounding step's speaker in it.
    const std::set<DeviceID> speakers(activeSpeakerIDs.begin(), activeSpeakerIDs.end());
    if (activeSpeakerIDs.size() < Limits::minimumSpeakerCount ||
        activeSpeakerIDs.size() > Limits::maximumSpeakerCount ||
        speakers.size() != activeSpeakerIDs.size()) {
        failSequence();
    }
    // An exact match, not an upper bound: a countdown other than 3000 ms is refused.
    if (countdownMilliseconds != Limits::countdownMilliseconds) failSequence();
    if (steps.size() < Limits::minimumStepCount || steps.size() > Limits::maximumStepCount) {
        failSequence();
    }
    // These flags can't be switched off: a sequence with one of them false is invalid, and they
    // default to false.
    if (!explicitUserActionRequired || !programAudioMustRemainMuted ||
        !microphoneInputMustNeverBeMonitored) {
        failSequence();
    }
    // End of the previous step, in ms from the start of the sequence. Starting at 0 lets the first
    // step begin at once.
    std::uint64_t runningEnd = 0;
    std::set<Uuid> stepIDs;
    for (const auto& step : steps) {
        // Each step repeats the sequence's challenge, which ties it to this calibration. A failed
        // insert means the step identifier was already used.
        if (step.stepID.isZero() || step.challengeID != challengeID ||
            !stepIDs.insert(step.stepID).second) {
            failSequence();
        }
        // After a step ending at 400, a start of 400 passes and 399 fails. A pause between steps
        // is allowed, but steps out of time order are not.
        if (step.startOffsetMilliseconds < runningEnd) failSequence();
        if (step.durationMilliseconds < Limits::minimumStepDurationMilliseconds ||
            step.durationMilliseconds > Limits::maximumStepDurationMilliseconds) {
            failSequence();
        }
        if (!std::isfinite(step.targetPeakDBFS) || step.targetPeakDBFS < Limits::minimumPeakDBFS ||
            step.targetPeakDBFS > Limits::maximumPeakDBFS) {
            failSequence();
        }
        // Must come before the addition below: a start close to the 64-bit maximum would wrap to a
        // small end and slip under the sequence limit.
        if (step.durationMilliseconds >
            std::numeric_limits<std::uint64_t>::max() - step.startOffsetMilliseconds) {
            failSequence();
        }
        runningEnd = step.startOffsetMilliseconds + step.durationMilliseconds;
        if (runningEnd > Limits::maximumSequenceEndMilliseconds) failSequence();
        // Silence must name no speaker, and a sound must name one of the active speakers.
        if (step.signal == Signal::measurementSilence) {
            if (step.speakerID) failSequence();
        } else if (!step.speakerID || !speakers.contains(*step.speakerID)) {
            failSequence();
        }
    }
}

DistributedAudioTestSoundSequence DistributedAudioTestSoundSequenceBuilder::build(
    const DistributedStereoCalibrationContext& context, DistributedSpeakerTopologyMode topologyMode,
    RoomAcousticReferenceKind referenceKind, const std::function<Uuid()>& makeIdentifier) {
    context.validate();
    const auto& ordered = context.orderedSpeakerIDs;
    std::vector<DeviceID> speakers = ordered;
    // Only the two ends of the row sound in this mode; the devices between them get no steps and
    // are left out of activeSpeakerIDs.
    if (topologyMode == DistributedSpeakerTopologyMode::highQualityStereo) {
        speakers = {ordered.front(), ordered.back()};
    }
    std::vector<DistributedAudioTestSoundStep> steps;
    const auto add = [&](std::optional<DeviceID> speaker, Signal signal, std::uint64_t start,
                         std::uint64_t duration, double peak) {
        steps.push_back(
            {makeIdentifier(), context.challengeID, speaker, signal, start, duration, peak});
    };
    // Silence carries -60 because the level range applies to it too, and -60 is its lowest
    // accepted value.
    add(std::nullopt, Signal::measurementSilence, 0, 400, -60);
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        // The second speaker (i = 1) starts at 1900: identification to 2200, gap to 2400, chirp to
        // 3050, gap to 3400. Four speakers give 17 steps ending at 6400 ms, within the limits of
        // 20 steps and 15000 ms.
        const std::uint64_t t = 400 + 1500 * static_cast<std::uint64_t>(i);
        add(speakers[i], Signal::speakerIdentification, t, 300, -30);
        add(std::nullopt, Signal::measurementSilence, t + 300, 200, -60);
        add(speakers[i], Signal::broadbandChirp, t + 500, 650, -24);
        add(std::nullopt, Signal::measurementSilence, t + 1150, 350, -60);
    }
    DistributedAudioTestSoundSequence sequence{context.calibrationID,
                                               context.challengeID,
                                               topologyMode,
                                               std::move(speakers),
                                               referenceKind,
                                               Limits::countdownMilliseconds,
                                               std::move(steps),
                                               true,
                                               true,
                                               true};
    // The check covers the builder's own limits too: a sequence ending past
    // 15000 ms, or a step outside its duration or level, is invalidSequence.
    sequence.validate();
    return sequence;
}

QUORVEL_JSON_FIELDS(DistributedAudioTestSoundStep, stepID, challengeID, speakerID, signal,
                    startOffsetMilliseconds, durationMilliseconds, targetPeakDBFS)
QUORVEL_JSON_FIELDS(DistributedAudioTestSoundSequence, calibrationID, challengeID, topologyMode,
                    activeSpeakerIDs, referenceKind, countdownMilliseconds, steps,
                    explicitUserActionRequired, programAudioMustRemainMuted,
                    microphoneInputMustNeverBeMonitored)

}  // namespace quorvel
