#pragma once

#include <cstdint>
#include <optional>

#include "core/clock/clock_sync_estimate.hpp"
#include "core/clock/clock_synchronization_phase.hpp"
#include "core/clock/distributed_audio_clock_mapping.hpp"
#include "core/clock/distributed_audio_synchronization_error.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// One numbered probe the caller is to send; the probe message carries exactly
// these values.
struct ClockSynchronizationProbeTicket {
    DeviceID nodeID;
    Uuid sessionID;
    Uuid generation;
    std::uint64_t sequence = 0;
    std::uint64_t hostSentNanoseconds = 0;

    bool operator==(const ClockSynchronizationProbeTicket&) const = default;
};

QUORVEL_JSON_DECLARE(ClockSynchronizationProbeTicket);

// A calibration: what the caller sends to the receiver, and what becomes
// usable once the receiver acknowledges exactly this `calibrationID`.
struct ClockSynchronizationUpdate {
    DeviceID nodeID;
    Uuid sessionID;
    Uuid generation;
    Uuid calibrationID;
    DistributedAudioClockMapping mapping;
    ClockSyncEstimate estimate;

    bool operator==(const ClockSynchronizationUpdate&) const = default;
};

// One row of the clock diagnostics.
struct ClockSynchronizationNodeDiagnostic {
    DeviceID nodeID;
    Uuid sessionID;
    Uuid generation;
    ClockSynchronizationPhase phase = ClockSynchronizationPhase::probing;
    ClockSynchronizationTrigger trigger = ClockSynchronizationTrigger::initialConnection;
    int observationCount = 0;
    int pendingProbeCount = 0;
    std::optional<ClockSyncEstimate> estimate;
    std::optional<DistributedAudioSynchronizationErrorCase> lastEstimationFailure;

    bool operator==(const ClockSynchronizationNodeDiagnostic&) const = default;
};

}  // namespace quorvel
