#pragma once

#include <cstdint>
#include <string>

#include "core/acoustic/acoustic_orientation.hpp"
#include "core/acoustic/acoustic_speaker_device_kind.hpp"
#include "core/acoustic/acoustic_vector3.hpp"
#include "core/acoustic/speaker_acoustic_capabilities.hpp"
#include "core/acoustic/speaker_timing_state.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// The one description of a speaker of the listening space: which device
// plays, where it stands and faces (in the room frame of AcousticVector3),
// which placement and output route it describes, how its sound is timed and
// what correction its hardware takes. Decoding keeps what it reads;
// `validate()` judges it before anything plans with it. Plain value; any
// thread.
struct SpeakerNode {
    Uuid id;
    DeviceID deviceID;
    AcousticSpeakerDeviceKind kind = AcousticSpeakerDeviceKind::iPadRemote;
    std::string deviceModelIdentifier;
    AcousticVector3 position;
    AcousticOrientation orientation;
    std::uint64_t placementRevision = 0;
    Bytes routeFingerprint;
    SpeakerTimingState timing;
    SpeakerAcousticCapabilities capabilities;

    // Throws the AdaptiveAcousticSpaceValidationError of the first failing
    // rule: identifiers and revision, model identifier (1...128 UTF-8
    // bytes), route fingerprint (1...128 bytes), position, orientation,
    // timing, capabilities.
    void validate() const;

    bool operator==(const SpeakerNode&) const = default;
};

QUORVEL_JSON_DECLARE(SpeakerNode);

}  // namespace quorvel
