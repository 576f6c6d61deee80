/*
 * Plays one chirp per speaker into the simulated room, records them at one microphone and turns
 * each detected arrival into an observation on the master clock. playRound schedules the emissions
 * first, then runs the shared runner past the end of the capture window, and only then reads the
 * capture and searches it for each pulse. The object keeps nothing from one round to the next;
 * what carries over lives in the shared room and runner.
 */
#include "tools/receiver-sim/room/reference_microphone.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "core/acoustic/acoustic_calibration_error.hpp"
#include "core/acoustic/acoustic_chirp_detector.hpp"
#include "core/acoustic/acoustic_chirp_signal.hpp"

namespace quorvel {

namespace {

constexpr double kBandHz = 1800;
// Larger than the band width, which leaves 500 Hz free between neighbouring bands.
constexpr double kBandStepHz = 2300;
constexpr double kLowestHz = 500;
// Must fit the 0.4 s capture: 150 ms of sweep leaves 250 ms for latencies and flight.
constexpr std::uint64_t kPulseMilliseconds = 150;
constexpr double kPulsePeakDBFS = -18;
// The clock mapping error at which the device no longer trusts its clock.
constexpr double kUntrustedMappingErrorMilliseconds = 10;

}  // namespace

ReferenceMicrophone::ReferenceMicrophone(std::shared_ptr<ManualTaskRunner> runner,
                                         std::shared_ptr<SimulatedRoom> room, Options options)
    : runner_(std::move(runner)), room_(std::move(room)), options_(std::move(options)) {}

// Used both to emit and to detect, so a position must give the same sweep each time. Position 1
// sweeps 2800 to 4600 Hz; position 4 ends at 11500 Hz, which needs a sample rate above 23000 Hz.
AcousticChirpSpecification ReferenceMicrophone::pulse(std::size_t position) {
    const double low = kLowestHz + kBandStepHz * static_cast<double>(position);
    return {low, low + kBandHz, kPulseMilliseconds, kPulsePeakDBFS};
}

std::vector<ReferenceAcousticArrivalObservation> ReferenceMicrophone::playRound(
    const std::vector<Speaker>& speakers, std::uint64_t presentationTime,
    double mappingErrorMilliseconds) {
    // An instant equal to now is refused as well.
    if (presentationTime <= room_->now()) throw std::invalid_argument("a round in the past");
    for (std::size_t k = 0; k < speakers.size(); ++k) {
        const auto& speaker = speakers[k];
        const double rate = room_->device(speaker.index).nominalSampleRateHz;
        // The emission starts on a whole sample of the speaker's own clock, so it can be up to
        // half a sample off the presentation instant.
        const auto start = static_cast<std::int64_t>(
            std::llround(room_->sampleTimeAt(speaker.index, presentationTime)));
        room_->emit(speaker.index, start, AcousticChirpSignal::samples(pulse(k), rate));
    }
    const auto microphone = room_->device(options_.microphone);
    const double rate = microphone.nominalSampleRateHz;
    // Rounded up so that the capture does not begin before the presentation instant.
    const auto first = static_cast<std::int64_t>(
        std::ceil(room_->sampleTimeAt(options_.microphone, presentationTime)));
    // At 48000 Hz this is 19200 samples.
    const auto count = static_cast<std::size_t>(std::llround(rate * kCaptureSeconds));
    const auto end =
        room_->roomTimeOfSample(options_.microphone, first + static_cast<std::int64_t>(count));
    // Runs 1 ms past the end of the window, so the whole capture lies in the past when it is read.
    runner_->advance(std::chrono::nanoseconds(end - room_->now() + 1'000'000));
    runner_->runUntilIdle();
    const auto capture = room_->capture(options_.microphone, first, count);

    AcousticChirpDetector detector;
    std::vector<ReferenceAcousticArrivalObservation> observations;
    // Shared by all observations of the round, while each gets a measurement identifier of its
    // own.
    const Uuid round = Uuid::random();
    for (std::size_t k = 0; k < speakers.size(); ++k) {
        AcousticChirpDetection detection;
        // A pulse without a reliable detection is skipped, so the result can be shorter than the
        // speaker list; match entries by speakerDeviceID, not by index. Other exceptions pass to
        // the caller.
        try {
            detection = detector.reliableDetection(capture, pulse(k), rate);
        } catch (const AcousticCalibrationError&) {
            continue;
        }
        // The capture sample the pulse's first sample landed on, back to
        // the instant it reached the microphone, then onto the master clock
        // as this device maps it.
        const auto landed =
            room_->roomTimeOfSample(options_.microphone, first + detection.arrivalSampleIndex);
        // In nanoseconds: landing at 1,000,000,000 with 0.01 s reported latency and a 2 ms mapping
        // error gives 992,000,000.
        const double arrived = static_cast<double>(landed) -
                               microphone.reportedInputLatencySeconds * 1e9 +
                               mappingErrorMilliseconds * 1e6;
        // The correlation floor of 0.05 below caps the uncertainty at 20 periods: at 48000 Hz it
        // runs from about 0.021 ms to 0.417 ms.
        const double samplePeriodMilliseconds = 1000 / rate;
        ReferenceAcousticArrivalObservation observation;
        observation.sessionID = options_.sessionID;
        observation.roundID = round;
        observation.measurementID = Uuid::random();
        observation.referenceDeviceID = options_.referenceDeviceID;
        observation.speakerDeviceID = speakers[k].id;
        observation.placementRevision = options_.placementRevision;
        observation.microphoneRouteRevision = options_.microphoneRouteRevision;
        observation.routeFingerprint = options_.routeFingerprint;
        observation.targetPresentationTimeNanoseconds = presentationTime;
        // Held at zero before the cast, since a negative time would wrap to a huge unsigned value.
        observation.detectedArrivalMasterTimeNanoseconds =
            static_cast<std::uint64_t>(std::max(std::llround(arrived), 0LL));
        // Half a sample each way at a perfect match, widening as the match
        // weakens.
        observation.onsetUncertaintyMilliseconds =
            samplePeriodMilliseconds / std::max(detection.normalizedCorrelation, 0.05);
        observation.signalToNoiseRatioDB = std::clamp(detection.signalToNoiseRatioDB, 8.0, 120.0);
        observation.multipathQuality = std::clamp(detection.multipathQuality, 0.15, 1.0);
        // The sign of the error does not matter: 2.5 ms and -2.5 ms both give 0.75, and 10 ms or
        // more gives 0.
        observation.clockConfidence = std::clamp(
            1 - std::fabs(mappingErrorMilliseconds) / kUntrustedMappingErrorMilliseconds, 0.0, 1.0);
        observations.push_back(std::move(observation));
    }
    room_->forgetBefore(room_->now());
    return observations;
}

}  // namespace quorvel
