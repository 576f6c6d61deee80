#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/acoustic/acoustic_audio_route_kind.hpp"
#include "core/support/bytes.hpp"
#include "core/support/case_error.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

// The circumstances a distributed stereo calibration was measured in (room
// layout, speakers, their audio outputs) and the rule that says whether a
// stored calibration still fits the present. Pure values; any thread.

namespace quorvel {

enum class DistributedAudioCalibrationInvalidationReason {
    invalidCalibrationData,
    expired,
    layoutChanged,
    speakerSetChanged,
    outputRouteChanged,
    outputVolumeChanged,
    audioFormatChanged,
};

QUORVEL_ENUM_NAMES(DistributedAudioCalibrationInvalidationReason, "invalidCalibrationData",
                   "expired", "layoutChanged", "speakerSetChanged", "outputRouteChanged",
                   "outputVolumeChanged", "audioFormatChanged");

enum class DistributedAudioCalibrationContextErrorCase {
    invalidIdentifier,
    invalidLifetime,
    invalidSpeakerOrder,
    invalidOutputSnapshot,
    duplicateOutputSnapshot,
    missingOutputSnapshot,
};

QUORVEL_ENUM_NAMES(DistributedAudioCalibrationContextErrorCase, "invalidIdentifier",
                   "invalidLifetime", "invalidSpeakerOrder", "invalidOutputSnapshot",
                   "duplicateOutputSnapshot", "missingOutputSnapshot");

using DistributedAudioCalibrationContextError =
    CaseError<DistributedAudioCalibrationContextErrorCase>;

namespace DistributedAudioCalibrationContextLimits {
inline constexpr std::size_t maximumRouteFingerprintBytes = 64;
inline constexpr std::uint64_t maximumLifetimeMilliseconds = 2'592'000'000;  // 30 days
inline constexpr double outputVolumeTolerance = 0.01;
inline constexpr double sampleRateToleranceHz = 1.0;
inline constexpr double ioBufferToleranceMilliseconds = 0.25;
}  // namespace DistributedAudioCalibrationContextLimits

// One speaker's audio output as it was (or is).
struct DistributedAudioOutputSnapshot {
    DeviceID deviceID;
    AcousticAudioRouteKind route = AcousticAudioRouteKind::builtIn;
    Bytes routeFingerprint;
    double sampleRateHz = 0.0;
    int channelCount = 0;
    double ioBufferDurationMilliseconds = 0.0;
    double outputVolume = 0.0;

    bool isValid() const;
    // Throws DistributedAudioCalibrationContextError(invalidOutputSnapshot).
    void validate() const;

    bool operator==(const DistributedAudioOutputSnapshot&) const = default;
};

struct DistributedStereoCalibrationContext {
    Uuid calibrationID;
    Uuid sourceSessionID;
    Uuid challengeID;
    Uuid layoutRevision;
    std::uint64_t createdAtUnixMilliseconds = 0;
    std::uint64_t expiresAtUnixMilliseconds = 0;
    std::vector<DeviceID> orderedSpeakerIDs;
    std::vector<DistributedAudioOutputSnapshot> outputSnapshots;  // one per speaker, any order

    // Throws the first DistributedAudioCalibrationContextError it meets.
    void validate() const;

    // Why the calibration no longer fits the present, or nothing when it does.
    // Never throws: a context that fails validation answers invalidCalibrationData.
    std::optional<DistributedAudioCalibrationInvalidationReason> invalidationReason(
        const Uuid& currentLayoutRevision, std::span<const DeviceID> currentSpeakerIDs,
        std::span<const DistributedAudioOutputSnapshot> currentSnapshots,
        std::uint64_t nowUnixMilliseconds) const;

    bool operator==(const DistributedStereoCalibrationContext&) const = default;
};

QUORVEL_JSON_DECLARE(DistributedAudioOutputSnapshot);
QUORVEL_JSON_DECLARE(DistributedStereoCalibrationContext);

}  // namespace quorvel
