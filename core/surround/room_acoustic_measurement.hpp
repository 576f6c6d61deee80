#pragma once

#include <cstdint>
#include <vector>

#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/room_acoustic_reference_kind.hpp"

namespace quorvel {

struct RoomFrequencyBandMeasurement {
    double centerFrequencyHz = 0;
    double relativeResponseDB = 0;

    // Throws DistributedStereoAudioError(invalidFrequencyBand) unless the
    // frequency is finite within 60 to 18000 Hz and the response finite within
    // ±40 dB.
    void validate() const;

    bool operator==(const RoomFrequencyBandMeasurement&) const = default;
};

// What one microphone heard of one speaker's test sound. Reported by a
// receiver, so it is checked before anything reads it.
struct RoomAcousticMeasurement {
    Uuid sessionID;
    Uuid challengeID;
    Uuid measurementID;
    DeviceID speakerID;
    DeviceID microphoneID;
    RoomAcousticReferenceKind referenceKind = RoomAcousticReferenceKind::listeningPosition;
    std::uint64_t capturedAtNanoseconds = 0;
    double directArrivalMilliseconds = 0;  // 0 to 500
    double measuredLevelDBFS = 0;          // -120 to 0
    double noiseFloorDBFS = 0;             // -140 to 0, strictly below the level
    double directToReflectedEnergyDB = 0;  // -30 to 60
    double reverberationTimeSeconds = 0;   // 0 to 5
    std::vector<RoomFrequencyBandMeasurement> frequencyBands;  // 1 to 16, distinct frequencies
    double confidence = 0;                                     // 0 to 1

    // Throws DistributedStereoAudioError: invalidMeasurement, or
    // invalidFrequencyBand for a bad or repeated band.
    void validate() const;

    bool operator==(const RoomAcousticMeasurement&) const = default;
};

QUORVEL_JSON_DECLARE(RoomFrequencyBandMeasurement);
QUORVEL_JSON_DECLARE(RoomAcousticMeasurement);

}  // namespace quorvel
