#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "core/clock/distributed_stereo_calibration_context.hpp"
#include "core/support/case_error.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/distributed_speaker_topology_mode.hpp"
#include "core/surround/room_acoustic_reference_kind.hpp"

namespace quorvel {

// The script of a distributed stereo measurement: which speaker plays which
// test sound when, with silent gaps in which the room is measured. The
// receivers run it; the host never builds or checks one.

enum class DistributedAudioTestSignalKind {
    speakerIdentification,
    broadbandChirp,
    measurementSilence
};

QUORVEL_ENUM_NAMES(DistributedAudioTestSignalKind, "speakerIdentification", "broadbandChirp",
                   "measurementSilence");

enum class DistributedAudioTestSoundErrorCase { invalidSequence };

QUORVEL_ENUM_NAMES(DistributedAudioTestSoundErrorCase, "invalidSequence");

using DistributedAudioTestSoundError = CaseError<DistributedAudioTestSoundErrorCase>;

struct DistributedAudioTestSoundLimits {
    static constexpr std::size_t minimumSpeakerCount = 2;
    static constexpr std::size_t maximumSpeakerCount = 4;
    static constexpr std::size_t minimumStepCount = 1;
    static constexpr std::size_t maximumStepCount = 20;
    static constexpr std::uint64_t countdownMilliseconds = 3000;
    static constexpr std::uint64_t minimumStepDurationMilliseconds = 1;
    static constexpr std::uint64_t maximumStepDurationMilliseconds = 1000;
    static constexpr double minimumPeakDBFS = -60;
    static constexpr double maximumPeakDBFS = -18;
    static constexpr std::uint64_t maximumSequenceEndMilliseconds = 15000;
};

struct DistributedAudioTestSoundStep {
    Uuid stepID;
    Uuid challengeID;
    std::optional<DeviceID> speakerID;  // absent exactly for silence
    DistributedAudioTestSignalKind signal = DistributedAudioTestSignalKind::measurementSilence;
    std::uint64_t startOffsetMilliseconds = 0;  // from the start of the sequence
    std::uint64_t durationMilliseconds = 0;
    double targetPeakDBFS = 0;

    // Saturates rather than wraps.
    std::uint64_t endOffsetMilliseconds() const {
        constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
        if (durationMilliseconds > largest - startOffsetMilliseconds) return largest;
        return startOffsetMilliseconds + durationMilliseconds;
    }

    bool operator==(const DistributedAudioTestSoundStep&) const = default;
};

struct DistributedAudioTestSoundSequence {
    Uuid calibrationID;
    Uuid challengeID;
    DistributedSpeakerTopologyMode topologyMode = DistributedSpeakerTopologyMode::highQualityStereo;
    std::vector<DeviceID> activeSpeakerIDs;
    RoomAcousticReferenceKind referenceKind = RoomAcousticReferenceKind::listeningPosition;
    std::uint64_t countdownMilliseconds = 0;
    std::vector<DistributedAudioTestSoundStep> steps;  // in playing order
    bool explicitUserActionRequired = false;
    bool programAudioMustRemainMuted = false;
    bool microphoneInputMustNeverBeMonitored = false;

    // Throws DistributedAudioTestSoundError(invalidSequence) for any broken
    // rule. Steps may touch but never overlap.
    void validate() const;

    bool operator==(const DistributedAudioTestSoundSequence&) const = default;
};

// The standard sequence of a calibration: 400 ms of silence, then per speaker
// an identification sound, a gap, a chirp and a gap (1500 ms in all).
struct DistributedAudioTestSoundSequenceBuilder {
    // Throws the context's DistributedAudioCalibrationContextError, or
    // invalidSequence. Step identifiers come from `makeIdentifier`, in step
    // order, so two builds differ only in them.
    static DistributedAudioTestSoundSequence build(
        const DistributedStereoCalibrationContext& context,
        DistributedSpeakerTopologyMode topologyMode, RoomAcousticReferenceKind referenceKind,
        const std::function<Uuid()>& makeIdentifier = Uuid::random);
};

QUORVEL_JSON_DECLARE(DistributedAudioTestSoundStep);
QUORVEL_JSON_DECLARE(DistributedAudioTestSoundSequence);

}  // namespace quorvel
