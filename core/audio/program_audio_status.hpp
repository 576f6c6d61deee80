#pragma once

#include <optional>

#include "core/audio/program_audio_error.hpp"
#include "core/audio/program_audio_playback_health.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// Where a receiver's program-audio session stands. Only `synchronized` names
// the clock calibration applied (it is the receiver's acknowledgement of it),
// only `playing` carries health, only `rejected` and `failed` a failure.
enum class ProgramAudioStatusPhase {
    ready,
    synchronized,
    playing,
    paused,
    stopped,
    rejected,
    failed
};

QUORVEL_ENUM_NAMES(ProgramAudioStatusPhase, "ready", "synchronized", "playing", "paused", "stopped",
                   "rejected", "failed");

enum class ProgramAudioFailure {
    unsupportedPlatform,
    unsupportedRoute,
    outputMuted,
    busy,
    invalidConfiguration,
    playbackFailed,
    interrupted,
    clockSynchronizationFailed,
};

QUORVEL_ENUM_NAMES(ProgramAudioFailure, "unsupportedPlatform", "unsupportedRoute", "outputMuted",
                   "busy", "invalidConfiguration", "playbackFailed", "interrupted",
                   "clockSynchronizationFailed");

// Receiver to host: how its program-audio playback is doing.
struct ProgramAudioStatus {
    std::optional<Uuid> sessionID;
    DeviceID receiverID;
    ProgramAudioStatusPhase phase = ProgramAudioStatusPhase::ready;
    double outputVolume = 0;
    std::optional<ProgramAudioFailure> failure;
    std::optional<Uuid> clockGeneration;
    std::optional<Uuid> clockCalibrationID;
    std::optional<double> outputLatencyMilliseconds;
    std::optional<ProgramAudioPlaybackHealth> playbackHealth;

    // The embedded health first, then the status; throws
    // ProgramAudioError(invalidConfiguration).
    void validate() const;

    bool operator==(const ProgramAudioStatus&) const = default;
};

QUORVEL_JSON_DECLARE(ProgramAudioStatus);

}  // namespace quorvel
