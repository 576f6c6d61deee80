#pragma once

#include <cstdint>

#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// When one speaker's pulse of one round, due at a master-clock presentation
// time, was heard at the reference device's microphone, on the same master
// clock, with the quality of the detection. Plain value; any thread.
struct ReferenceAcousticArrivalObservation {
    Uuid sessionID;
    Uuid roundID;
    Uuid measurementID;
    DeviceID referenceDeviceID;
    DeviceID speakerDeviceID;
    std::uint64_t placementRevision = 0;
    Uuid microphoneRouteRevision;
    Bytes routeFingerprint;
    std::uint64_t targetPresentationTimeNanoseconds = 0;
    std::uint64_t detectedArrivalMasterTimeNanoseconds = 0;
    double onsetUncertaintyMilliseconds = 0;
    double signalToNoiseRatioDB = 0;
    double multipathQuality = 0;
    double clockConfidence = 0;

    // Throws AcousticOutputSkewError: invalidIdentifier for an unset
    // identifier, revision or target time, or a speaker that is the
    // reference device; invalidObservation for a detection before its
    // target or more than 1000 ms after it, or a value out of range.
    void validate() const;
    // Detection less target, in milliseconds, taken as an unsigned
    // difference; NaN when the detection is earlier than the target.
    double arrivalDelayMilliseconds() const;
    // 0...1: how clean the onset is times the weakest of clock confidence,
    // multipath quality and signal (8 dB scores 0, 30 dB 1).
    double qualityWeight() const;

    bool operator==(const ReferenceAcousticArrivalObservation&) const = default;
};

QUORVEL_JSON_DECLARE(ReferenceAcousticArrivalObservation);

}  // namespace quorvel
