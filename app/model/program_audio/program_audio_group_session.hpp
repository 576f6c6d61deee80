#pragma once

#include <map>
#include <optional>
#include <set>

#include "core/audio/mac_local_surround_playback.hpp"
#include "core/audio/program_audio_configuration.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/surround_group_recovery_coordinator.hpp"
#include "core/surround/surround_playback_timing_planner.hpp"

namespace quorvel {

// Where the group's start stands. ProgramAudioGroupStart walks the steps in
// this order; the walk waits at heldForRoomMeasurement (for the measurement
// to end), at awaitingSynchronization (for every speaker's latency and
// common time) and at playing. A pause goes back to awaitingSynchronization,
// a resume on to startingCapture; the teardown ends at idle.
enum class ProgramAudioStartStep {
    idle,
    // The user asked for sound while a room measurement ran: the start runs
    // once the measurement is over.
    heldForRoomMeasurement,
    checkingAvailability,
    buildingConfigurations,
    planningTiming,
    openingSession,
    bindingClocks,
    awaitingSynchronization,
    // The capture is asked for, behind the output isolation.
    startingCapture,
    // The capture runs and the group hears it.
    playing,
};

// The running speaker group as every part of program audio reads it: the
// session, where its start stands, the speakers playing and ready, what each was told to play, the
// computer's own channel, the timing plan and the group's recovery. The start
// fills it and the one teardown empties it. Main actor only.
struct ProgramAudioGroupSession {
    std::optional<Uuid> sessionID;
    ProgramAudioStartStep startStep = ProgramAudioStartStep::idle;
    std::set<DeviceID> activeReceiverIDs;
    std::set<DeviceID> readyReceiverIDs;
    std::map<DeviceID, ProgramAudioConfiguration> configurationsByReceiver;
    std::optional<MacLocalSurroundPlaybackConfiguration> macLocalConfiguration;
    std::optional<SurroundPlaybackTimingPlan> timingPlan;
    std::optional<SurroundGroupRecoveryCoordinator> recoveryCoordinator;
    std::map<DeviceID, double> reportedOutputLatencyMilliseconds;

    // The capture was asked for (or runs) and no pause has stopped it since.
    bool isCaptureStarted() const {
        return startStep == ProgramAudioStartStep::startingCapture ||
               startStep == ProgramAudioStartStep::playing;
    }

    // The receiver's phase in the group's recovery, if it has one.
    std::optional<SurroundSpeakerRecoveryPhase> recoveryPhase(const DeviceID& receiver) const {
        if (!recoveryCoordinator) return std::nullopt;
        const auto& speakers = recoveryCoordinator->speakers();
        auto found = speakers.find(receiver);
        if (found == speakers.end()) return std::nullopt;
        return found->second.phase;
    }
};

}  // namespace quorvel
