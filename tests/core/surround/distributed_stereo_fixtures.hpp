/*
 * Supplies matching contexts, timings and measurements for a row of numbered speakers, good enough
 * to give a plan that is ready unless a test spoils a value. The builders agree through shared
 * numbers: speaker n is the same device in all of them, and the context and measurements share
 * their session and challenge.
 */
#pragma once

#include <vector>

#include "core/clock/distributed_stereo_calibration_context.hpp"
#include "core/surround/distributed_audio_endpoint_timing.hpp"
#include "core/surround/room_acoustic_measurement.hpp"
#include "tests/core/surround/surround_test_values.hpp"

// A row of speakers measured at the listening position, in good conditions,
// for the distributed stereo tests.
namespace quorvel::test {

inline DeviceID speaker(int n) {
    return DeviceID{numberedID(4, n)};
}

// Number 90 keeps the listening microphone apart from the row, which counts up from 1.
inline const DeviceID kListener = DeviceID{numberedID(4, 90)};

// Speakers and output snapshots are filled in the same loop, so both lists have the same order and
// length.
inline DistributedStereoCalibrationContext calibrationContext(int speakerCount) {
    DistributedStereoCalibrationContext context{id(71), id(72), id(73), id(74),
                                                1'000,  2'000,  {},     {}};
    for (int n = 1; n <= speakerCount; ++n) {
        context.orderedSpeakerIDs.push_back(speaker(n));
        context.outputSnapshots.push_back(
            {speaker(n), AcousticAudioRouteKind::builtIn, Bytes{1, 2, 3}, 48000, 2, 10, 0.5});
    }
    return context;
}

// The parameters run decode, output, jitter, but the struct is filled with jitter first. Keep that
// in mind when adding or moving arguments, as all three are plain doubles and a mix-up would
// compile.
inline DistributedAudioEndpointTiming endpointTiming(const DeviceID& device,
                                                     double decodeMilliseconds = 5,
                                                     double outputMilliseconds = 20,
                                                     double jitterMilliseconds = 2) {
    return {device,
            AcousticAudioRouteKind::builtIn,
            jitterMilliseconds,
            decodeMilliseconds,
            outputMilliseconds,
            0.95};
}

inline std::vector<DistributedAudioEndpointTiming> endpointTimings(int speakerCount) {
    std::vector<DistributedAudioEndpointTiming> timings;
    for (int n = 1; n <= speakerCount; ++n) timings.push_back(endpointTiming(speaker(n)));
    return timings;
}

// Every confidence term of this measurement is at least 0.9.
inline RoomAcousticMeasurement roomMeasurement(int measurement, const DeviceID& speakerID,
                                               double levelDBFS = -30,
                                               double responseAt1000Hz = 0) {
    // The value 30 below the level moves along with it, so a test can lower the level without
    // narrowing that distance.
    return {id(72),
            id(73),
            numberedID(5, measurement),
            speakerID,
            kListener,
            RoomAcousticReferenceKind::listeningPosition,
            123'456,
            3.0,
            levelDBFS,
            levelDBFS - 30,
            12,
            0.3,
            {{250, 1.0}, {1000, responseAt1000Hz}},
            0.9};
}

// The measurement number follows the speaker number, so no ID repeats within the list.
inline std::vector<RoomAcousticMeasurement> roomMeasurements(int speakerCount) {
    std::vector<RoomAcousticMeasurement> measurements;
    for (int n = 1; n <= speakerCount; ++n) measurements.push_back(roomMeasurement(n, speaker(n)));
    return measurements;
}

}  // namespace quorvel::test
