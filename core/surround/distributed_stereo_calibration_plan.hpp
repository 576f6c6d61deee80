#pragma once

#include <vector>

#include "core/clock/distributed_stereo_calibration_context.hpp"
#include "core/clock/distributed_stereo_calibration_disposition.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/surround/distributed_speaker_adjustment.hpp"
#include "core/surround/distributed_speaker_topology_mode.hpp"

namespace quorvel {

// How every device of a measured row plays, with the context it was measured
// in; the distributed audio session machine holds one until it is approved.
struct DistributedStereoCalibrationPlan {
    DistributedStereoCalibrationContext context;
    DistributedSpeakerTopologyMode topologyMode = DistributedSpeakerTopologyMode::highQualityStereo;
    std::vector<DeviceID> activeSpeakerIDs;  // the playing devices, in row order
    DistributedStereoCalibrationDisposition disposition =
        DistributedStereoCalibrationDisposition::insufficientConfidence;
    std::vector<DistributedSpeakerAdjustment> adjustments;  // one per ordered speaker, in order
    double targetPlayoutLatencyMilliseconds = 0;
    double confidence = 0;
    bool microphoneMustBeInactiveDuringPlayback = true;

    // Checks the plan against its own context. Throws the context's
    // DistributedAudioCalibrationContextError unchanged, or
    // DistributedStereoAudioError(invalidCalibrationPlan). The disposition is
    // not judged here, and equal band frequencies are allowed.
    void validate() const;

    bool operator==(const DistributedStereoCalibrationPlan&) const = default;
};

QUORVEL_JSON_DECLARE(DistributedStereoCalibrationPlan);

}  // namespace quorvel
