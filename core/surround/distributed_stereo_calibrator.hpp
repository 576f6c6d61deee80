#pragma once

#include <map>
#include <span>
#include <vector>

#include "core/clock/distributed_stereo_calibration_context.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/distributed_audio_endpoint_timing.hpp"
#include "core/surround/distributed_speaker_topology_mode.hpp"
#include "core/surround/distributed_stereo_calibration_plan.hpp"
#include "core/surround/room_acoustic_measurement.hpp"

namespace quorvel {

// The room as the measurements of one playing device saw it.
struct SpeakerRoomAggregate {
    double measuredLevelDBFS = 0;          // median
    double directArrivalMilliseconds = 0;  // median
    // Per centre frequency seen in any band, the median of its responses.
    std::map<double, double> frequencyResponse;
    // The weakest of the measurements' own confidence, their signal-to-noise,
    // their direct-to-reflected energy and their reverberation.
    double confidence = 0;

    bool operator==(const SpeakerRoomAggregate&) const = default;
};

// Turns a calibration's context, one endpoint timing per device and the room
// measurements into a plan that brings every playing device to the same
// arrival time at the listener and, when the room was measured at the
// listening position, levels them to the quietest and equalizes each towards
// their median response. Pure; the plan it returns passed its own check.
struct DistributedStereoCalibrator {
    // Throws DistributedStereoAudioError, or the context's
    // DistributedAudioCalibrationContextError, for the first failing rule.
    static DistributedStereoCalibrationPlan makePlan(
        const DistributedStereoCalibrationContext& context,
        std::span<const DistributedAudioEndpointTiming> endpointTimings,
        std::span<const RoomAcousticMeasurement> measurements,
        DistributedSpeakerTopologyMode topologyMode);

    // Throws invalidSessionID, then invalidSpeakerCount (not 2 to 4), then
    // duplicateSpeaker.
    static void validateSpeakerSet(const Uuid& sessionID, std::span<const DeviceID> speakerIDs);

    // `measurements` is never empty.
    static SpeakerRoomAggregate aggregate(std::span<const RoomAcousticMeasurement> measurements);
};

}  // namespace quorvel
