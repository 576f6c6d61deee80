/*
 * Turns endpoint timings and room measurements into a checked calibration plan for a row of
 * devices. Measurements are grouped by playing device and each group is condensed into one
 * aggregate; the aggregates and timings then yield a shared playout target, and from it each
 * device's delay, gain, equalizer and pan. Playing devices, aggregates and path latencies share
 * one index, so their order must stay the same. Input that breaks a rule throws, while weak or
 * unsuitable but valid input still gives a plan, marked by its disposition.
 */
#include "core/surround/distributed_stereo_calibrator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "core/clock/clock_arithmetic.hpp"
#include "core/surround/distributed_stereo_audio_error.hpp"
#include "core/surround/distributed_stereo_audio_limits.hpp"

namespace quorvel {

namespace {

using Case = DistributedStereoAudioErrorCase;
using Disposition = DistributedStereoCalibrationDisposition;
using Limits = DistributedStereoAudioLimits;

[[noreturn]] void fail(Case c) {
    throw DistributedStereoAudioError(c);
}

bool contains(std::span<const DeviceID> devices, const DeviceID& device) {
    return std::find(devices.begin(), devices.end(), device) != devices.end();
}

double unitClamp(double value) {
    return value <= 0.0 ? 0.0 : std::min(value, 1.0);
}

template <class Measure>
double medianOf(std::span<const RoomAcousticMeasurement> measurements, Measure measure) {
    std::vector<double> values;
    values.reserve(measurements.size());
    for (const auto& measurement : measurements) values.push_back(measure(measurement));
    return medianInPlace(values);
}

// Lowest score over the measurements. Needs at least one, since it starts from front(); makePlan
// meets this because every filed list has an entry.
template <class Term>
double weakest(std::span<const RoomAcousticMeasurement> measurements, Term term) {
    double result = term(measurements.front());
    for (const auto& measurement : measurements) result = std::min(result, term(measurement));
    return result;
}

// Needs a row that isn't empty. makePlan calls it after validateSpeakerSet, so the two ends exist
// and are different devices.
std::vector<DeviceID> playingDevices(const std::vector<DeviceID>& ordered,
                                     DistributedSpeakerTopologyMode mode) {
    if (mode == DistributedSpeakerTopologyMode::experimentalDistributedStereo) return ordered;
    return {ordered.front(), ordered.back()};
}

// Dereferences the search result unchecked, so the device must have a timing. makePlan has already
// matched the timings to the whole row.
const DistributedAudioEndpointTiming& timingOf(
    std::span<const DistributedAudioEndpointTiming> timings, const DeviceID& device) {
    return *std::find_if(timings.begin(), timings.end(),
                         [&](const auto& timing) { return timing.deviceID == device; });
}

// Every playing device's filed measurements, keyed by device, after the
// per-measurement rules.
std::map<DeviceID, std::vector<RoomAcousticMeasurement>> fileMeasurements(
    const DistributedStereoCalibrationContext& context, std::span<const DeviceID> playing,
    std::span<const RoomAcousticMeasurement> measurements) {
    std::map<DeviceID, std::vector<RoomAcousticMeasurement>> filed;
    std::set<Uuid> seen;
    for (const auto& measurement : measurements) {
        measurement.validate();
        if (measurement.sessionID != context.sourceSessionID) fail(Case::invalidSessionID);
        if (measurement.challengeID != context.challengeID) fail(Case::unexpectedChallenge);
        // Only playing devices may be measured as speakers, but a peer microphone may be any
        // device of the row, including a silent one.
        if (!contains(playing, measurement.speakerID)) fail(Case::invalidSpeakerOrder);
        if (measurement.referenceKind == RoomAcousticReferenceKind::peerDevice &&
            !contains(context.orderedSpeakerIDs, measurement.microphoneID)) {
            fail(Case::invalidSpeakerOrder);
        }
        // Identifiers must be unique across all devices, not just within one device's list.
        // Otherwise one measurement filed twice would count double in the medians.
        if (!seen.insert(measurement.measurementID).second) fail(Case::duplicateMeasurement);
        filed[measurement.speakerID].push_back(measurement);
    }
    for (const auto& device : playing) {
        if (!filed.contains(device)) fail(Case::missingMeasurement);
    }
    // Not empty from here: every playing device has a measurement.
    const auto& first = measurements.front();
    // Runs once everything is filed, comparing each measurement with the first. Mixing listening
    // position and peer measurements would combine levels and arrival times taken at different
    // places.
    for (const auto& measurement : measurements) {
        if (measurement.referenceKind != first.referenceKind) fail(Case::invalidMeasurement);
        // One listening position means one microphone.
        if (first.referenceKind == RoomAcousticReferenceKind::listeningPosition &&
            measurement.microphoneID != first.microphoneID) {
            fail(Case::invalidMeasurement);
        }
    }
    return filed;
}

// The frequencies every playing device has a response for, ascending, with
// the median of those responses.
std::map<double, double> commonResponse(const std::vector<SpeakerRoomAggregate>& aggregates) {
    std::set<double> frequencies;
    for (const auto& aggregate : aggregates) {
        for (const auto& [frequency, response] : aggregate.frequencyResponse) {
            frequencies.insert(frequency);
        }
    }
    std::map<double, double> common;
    for (double frequency : frequencies) {
        std::vector<double> responses;
        for (const auto& aggregate : aggregates) {
            const auto found = aggregate.frequencyResponse.find(frequency);
            // One device without this frequency is enough to drop it: the list stays shorter than
            // the aggregates and the test below fails. With responses of -2, 1 and 4 dB from three
            // devices, the common value is 1.
            if (found == aggregate.frequencyResponse.end()) break;
            responses.push_back(found->second);
        }
        if (responses.size() == aggregates.size())
            common.emplace(frequency, medianInPlace(responses));
    }
    return common;
}

}  // namespace

// Reports the first problem in the order session, count, duplicates. The set collapses repeats, so
// a smaller size than the list's means a device is named twice.
void DistributedStereoCalibrator::validateSpeakerSet(const Uuid& sessionID,
                                                     std::span<const DeviceID> speakerIDs) {
    if (sessionID.isZero()) fail(Case::invalidSessionID);
    if (speakerIDs.size() < Limits::minimumSpeakerCount ||
        speakerIDs.size() > Limits::maximumSpeakerCount) {
        fail(Case::invalidSpeakerCount);
    }
    if (std::set<DeviceID>(speakerIDs.begin(), speakerIDs.end()).size() != speakerIDs.size()) {
        fail(Case::duplicateSpeaker);
    }
}

// Condenses one device's measurements: medians for level, arrival and response, so a single
// outlier among several has little pull, but the worst case for confidence. The list must not be
// empty.
SpeakerRoomAggregate DistributedStereoCalibrator::aggregate(
    std::span<const RoomAcousticMeasurement> measurements) {
    SpeakerRoomAggregate result;
    result.measuredLevelDBFS =
        medianOf(measurements, [](const auto& m) { return m.measuredLevelDBFS; });
    result.directArrivalMilliseconds =
        medianOf(measurements, [](const auto& m) { return m.directArrivalMilliseconds; });
    std::map<double, std::vector<double>> gathered;
    for (const auto& measurement : measurements) {
        for (const auto& band : measurement.frequencyBands) {
            // Bands are grouped by exact frequency, so 1000 and 1000.5 Hz stay apart. A band seen
            // in only some of the measurements is still kept, with the median of those.
            gathered[band.centerFrequencyHz].push_back(band.relativeResponseDB);
        }
    }
    for (auto& [frequency, responses] : gathered) {
        result.frequencyResponse.emplace(frequency, medianInPlace(responses));
    }
    const double own = weakest(measurements, [](const auto& m) { return unitClamp(m.confidence); });
    // The level's margin over the noise floor scores 0 up to 6 dB and 1 from 24 dB; 15 dB gives
    // (15 - 6) / 18 = 0.5.
    const double signalToNoise = weakest(measurements, [](const auto& m) {
        return unitClamp((m.measuredLevelDBFS - m.noiseFloorDBFS - 6.0) / 18.0);
    });
    // Direct sound scores 0 up to -3 dB relative to the reflections and 1 from 12 dB.
    const double directSound = weakest(measurements, [](const auto& m) {
        return unitClamp((m.directToReflectedEnergyDB + 3.0) / 15.0);
    });
    // A shorter reverberation scores higher: 1 up to 0.3 s, 0.5 at 0.9 s and 0 from 1.5 s.
    const double reverberation = weakest(measurements, [](const auto& m) {
        return unitClamp((1.5 - m.reverberationTimeSeconds) / 1.2);
    });
    // The minimum, not an average, so a strong score can't hide a weak one.
    result.confidence = std::min({own, signalToNoise, directSound, reverberation});
    return result;
}

DistributedStereoCalibrationPlan DistributedStereoCalibrator::makePlan(
    const DistributedStereoCalibrationContext& context,
    std::span<const DistributedAudioEndpointTiming> endpointTimings,
    std::span<const RoomAcousticMeasurement> measurements,
    DistributedSpeakerTopologyMode topologyMode) {
    context.validate();
    const auto& ordered = context.orderedSpeakerIDs;
    validateSpeakerSet(context.sourceSessionID, ordered);
    const std::vector<DeviceID> playing = playingDevices(ordered, topologyMode);
    const std::size_t n = playing.size();

    std::set<DeviceID> timed;
    for (const auto& timing : endpointTimings) timed.insert(timing.deviceID);
    // Every device of the row needs exactly one timing, silent ones included. The set alone would
    // accept A, B, B for the row A, B; the size test catches the repeat.
    if (endpointTimings.size() != ordered.size() ||
        timed != std::set<DeviceID>(ordered.begin(), ordered.end())) {
        fail(Case::missingEndpointTiming);
    }
    for (const auto& timing : endpointTimings) timing.validate();

    const auto filed = fileMeasurements(context, playing, measurements);
    const bool atListener =
        measurements.front().referenceKind == RoomAcousticReferenceKind::listeningPosition;

    std::vector<SpeakerRoomAggregate> aggregates;
    for (const auto& device : playing) aggregates.push_back(aggregate(filed.at(device)));

    // Holds for peer measurements, which give no levels or responses at the listener. The common
    // response then stays empty, so no bands are made, and a measured level at or below 0 dBFS
    // gets no level cut.
    Disposition disposition = Disposition::requiresListeningReference;
    double referenceLevel = 0.0;
    std::map<double, double> common;
    if (atListener) {
        const auto [quietest, loudest] = std::minmax_element(
            aggregates.begin(), aggregates.end(),
            [](const auto& a, const auto& b) { return a.measuredLevelDBFS < b.measuredLevelDBFS; });
        // The quietest device sets the reference because levels are matched by cutting only. A
        // spread of exactly 12 dB is still ready for review; beyond that, the digital cut can't
        // close the gap.
        referenceLevel = quietest->measuredLevelDBFS;
        disposition = loudest->measuredLevelDBFS - referenceLevel > Limits::maximumLevelMatchingDB
                          ? Disposition::requiresHardwareVolumeAdjustment
                          : Disposition::readyForReview;
        common = commonResponse(aggregates);
    }

    std::vector<double> pathLatencies;
    for (std::size_t i = 0; i < n; ++i) {
        // Time from processing to the listener. Peer measurements leave out the arrival time, so
        // only the devices' own latencies are aligned.
        pathLatencies.push_back(
            timingOf(endpointTimings, playing[i]).processingLatencyMilliseconds() +
            (atListener ? aggregates[i].directArrivalMilliseconds : 0.0));
    }
    // The largest jitter in the row, silent devices included, but never under 5 ms.
    double jitterHeadroom = Limits::minimumJitterHeadroomMilliseconds;
    for (const auto& timing : endpointTimings) {
        jitterHeadroom = std::max(jitterHeadroom, timing.networkJitterMilliseconds);
    }
    // With paths of 40 and 55 ms and a headroom of 12, the target is 67 and the delays become 27
    // and 12. The slowest device thus still waits for the full headroom.
    const double target =
        *std::max_element(pathLatencies.begin(), pathLatencies.end()) + jitterHeadroom;
    if (!std::isfinite(target)) fail(Case::invalidEndpointTiming);

    // Keeps the summed squares of all gains at 2, as with two speakers. Three devices get a scale
    // of about 0.816, so the middle one has about 0.577 on each channel.
    const double scale = topologyMode == DistributedSpeakerTopologyMode::highQualityStereo
                             ? 1.0
                             : std::sqrt(2.0 / static_cast<double>(n));
    std::vector<DistributedSpeakerAdjustment> adjustments;
    // Walks the whole row, not just the playing devices, because the plan needs one adjustment per
    // ordered speaker in the same order.
    for (const auto& device : ordered) {
        const auto at = std::find(playing.begin(), playing.end(), device);
        if (at == playing.end()) {
            adjustments.push_back({device,
                                   false,
                                   DistributedSpeakerRole::displayOnly,
                                   {0.0, 0.0},
                                   0.0,
                                   0.0,
                                   0.0,
                                   {}});
            continue;
        }
        const std::size_t i = static_cast<std::size_t>(at - playing.begin());
        const SpeakerRoomAggregate& room = aggregates[i];
        std::vector<DistributedAudioEQBand> bands;
        double largestBandGain = 0.0;
        for (const auto& [frequency, value] : common) {
            // Moves the device towards the common response: common 1 and own -2 give +3, the
            // largest boost allowed. The lookup can't miss, as a common frequency is present in
            // every aggregate.
            const double gain =
                std::clamp(value - room.frequencyResponse.at(frequency),
                           -Limits::maximumEqualizerCutDB, Limits::maximumEqualizerBoostDB);
            bands.push_back({frequency, gain});
            largestBandGain = bands.size() == 1 ? gain : std::max(largestBandGain, gain);
        }
        // With a reference of -32 dBFS, a device at -24 is cut by 8 dB and the quietest by 0. If
        // its largest band boost is 3, the first becomes -11.
        const double baseGain = std::clamp(referenceLevel - room.measuredLevelDBFS,
                                           -Limits::maximumLevelMatchingDB, 0.0);
        // A boosted band is paid for by cutting the whole device, so that the
        // device never plays louder than its level-matched self.
        const double digitalGain =
            largestBandGain > 0.0 ? std::min(baseGain - largestBandGain, 0.0) : baseGain;
        // Spreads the devices evenly from -1 to +1; three get -1, 0 and +1. At least two devices
        // play, so the divisor is never 0.
        const double pan = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
        // Maps the pan to 0 to 90 degrees, where cosine and sine are not negative and their
        // squares add up to 1. A panned device thus keeps its power, and the first device plays
        // only the left channel.
        const double angle = (pan + 1.0) * std::numbers::pi / 4.0;
        const DistributedSpeakerRole role = i == 0       ? DistributedSpeakerRole::left
                                            : i == n - 1 ? DistributedSpeakerRole::right
                                                         : DistributedSpeakerRole::blended;
        // The target is at least the longest path, so the limit that matters is the upper one:
        // paths of 20 and 560 ms with a headroom of 5 would need a delay of 545, which is refused.
        const double delay = target - pathLatencies[i];
        if (!std::isfinite(delay) || delay < 0.0 || delay > Limits::maximumDelayMilliseconds) {
            fail(Case::invalidEndpointTiming);
        }
        adjustments.push_back({device,
                               true,
                               role,
                               {std::cos(angle) * scale, std::sin(angle) * scale},
                               pan,
                               delay,
                               digitalGain,
                               std::move(bands)});
    }

    // The weakest link decides, and the timing confidence of silent devices counts too.
    double confidence = 1.0;
    for (const auto& timing : endpointTimings) confidence = std::min(confidence, timing.confidence);
    for (const auto& room : aggregates) confidence = std::min(confidence, room.confidence);
    // Set last so that it overrides the earlier dispositions. The plan is still built and returned
    // with its low confidence.
    if (confidence < Limits::minimumPlanConfidence)
        disposition = Disposition::insufficientConfidence;

    DistributedStereoCalibrationPlan plan{
        context, topologyMode, playing, disposition, std::move(adjustments),
        target,  confidence,   true};
    // Catches what the steps above let through, such as a target over 1000 ms, which is reported
    // as invalidCalibrationPlan.
    plan.validate();
    return plan;
}

}  // namespace quorvel
