/*
 * Checks a reported room measurement against fixed ranges and ties it to JSON. The measurement's
 * own values are judged first, then its list of bands, each through the band's own check, and the
 * first failure throws. Nothing is clamped or corrected, so values that pass are used as they were
 * reported.
 */
#include "core/surround/room_acoustic_measurement.hpp"

#include <cmath>
#include <set>

#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"
#include "core/surround/distributed_stereo_audio_error.hpp"
#include "core/surround/distributed_stereo_audio_limits.hpp"

namespace quorvel {

namespace {

using Case = DistributedStereoAudioErrorCase;
using Limits = DistributedStereoAudioLimits;

[[noreturn]] void fail(Case c) {
    throw DistributedStereoAudioError(c);
}

}  // namespace

void RoomFrequencyBandMeasurement::validate() const {
    // Finiteness has to be tested separately: a NaN response is not greater than the limit, so the
    // magnitude test alone would let it through.
    if (!std::isfinite(centerFrequencyHz) ||
        !within(centerFrequencyHz, Limits::minimumBandFrequencyHz,
                Limits::maximumBandFrequencyHz) ||
        !std::isfinite(relativeResponseDB) ||
        std::fabs(relativeResponseDB) > Limits::maximumBandResponseDB) {
        fail(Case::invalidFrequencyBand);
    }
}

void RoomAcousticMeasurement::validate() const {
    if (sessionID.isZero() || challengeID.isZero() || measurementID.isZero()) {
        fail(Case::invalidMeasurement);
    }
    // The microphone must belong to another device than the speaker it measured.
    if (speakerID == microphoneID) fail(Case::invalidMeasurement);
    if (capturedAtNanoseconds == 0) fail(Case::invalidMeasurement);
    for (double value : {directArrivalMilliseconds, measuredLevelDBFS, noiseFloorDBFS,
                         directToReflectedEnergyDB, reverberationTimeSeconds, confidence}) {
        if (!std::isfinite(value)) fail(Case::invalidMeasurement);
    }
    // The level must lie strictly above the noise floor: with both at -60 the measurement is
    // refused, with the floor at -60.1 it passes this test.
    if (!within(confidence, 0.0, 1.0) || !within(reverberationTimeSeconds, 0.0, 5.0) ||
        !within(directToReflectedEnergyDB, -30.0, 60.0) || !(noiseFloorDBFS < measuredLevelDBFS) ||
        !within(noiseFloorDBFS, -140.0, 0.0) || !within(measuredLevelDBFS, -120.0, 0.0) ||
        !within(directArrivalMilliseconds, 0.0, Limits::maximumDelayMilliseconds)) {
        fail(Case::invalidMeasurement);
    }
    if (frequencyBands.empty() || frequencyBands.size() > Limits::maximumFrequencyBandCount) {
        fail(Case::invalidMeasurement);
    }
    // Repeats are found by exact comparison, so 1000.0 and 1000.5 count as two bands. Each band is
    // validated before it is inserted, which keeps NaN out of the set, whose ordering it would
    // break.
    std::set<double> frequencies;
    for (const auto& band : frequencyBands) {
        band.validate();
        if (!frequencies.insert(band.centerFrequencyHz).second) fail(Case::invalidFrequencyBand);
    }
}

QUORVEL_JSON_FIELDS(RoomFrequencyBandMeasurement, centerFrequencyHz, relativeResponseDB)
QUORVEL_JSON_FIELDS(RoomAcousticMeasurement, sessionID, challengeID, measurementID, speakerID,
                    microphoneID, referenceKind, capturedAtNanoseconds, directArrivalMilliseconds,
                    measuredLevelDBFS, noiseFloorDBFS, directToReflectedEnergyDB,
                    reverberationTimeSeconds, frequencyBands, confidence)

}  // namespace quorvel
