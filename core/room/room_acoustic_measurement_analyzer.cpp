/*
 * Finds a speaker's chirp in a room recording and reports its delay, level and response per
 * frequency band. analyze ties the wiping of the recording to its own scope and hands over to
 * analyzeCapture, which validates the request, synthesizes the expected chirp into played_,
 * searches for it after the emission index and measures from the arrival found. bandMeasurements
 * then compares recorded and played sections band by band. Failed synthesis, detection and report
 * validation are rethrown as analysis errors, while an error from validating the request passes
 * through unchanged.
 */
#include "core/room/room_acoustic_measurement_analyzer.hpp"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/acoustic/acoustic_calibration_error.hpp"
#include "core/acoustic/acoustic_chirp_signal.hpp"
#include "core/room/room_acoustic_measurement_analysis_error.hpp"
#include "core/room/room_acoustic_measurement_limits.hpp"
#include "core/room/room_acoustic_measurement_protocol_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

namespace {

using Case = RoomAcousticMeasurementAnalysisErrorCase;
using Analyzer = RoomAcousticMeasurementAnalyzer;

[[noreturn]] void fail(Case c) {
    throw RoomAcousticMeasurementAnalysisError(c);
}

// Zeroes and releases the recording on every way out of the analysis.
// explicit_bzero, unlike a fill, is not dropped as a dead store before the
// release.
class CaptureWipe {
public:
    explicit CaptureWipe(std::vector<float>& capture) : capture_(capture) {}
    CaptureWipe(const CaptureWipe&) = delete;
    CaptureWipe& operator=(const CaptureWipe&) = delete;
    ~CaptureWipe() {
        // Has to run before clear, which sets the size to 0 and with it the number of bytes to
        // wipe.
        if (!capture_.empty()) explicit_bzero(capture_.data(), capture_.size() * sizeof(float));
        capture_.clear();
        // clear keeps the capacity, so the buffer is swapped into a temporary that frees it.
        std::vector<float>().swap(capture_);
    }

private:
    std::vector<float>& capture_;
};

double clamp01(double value) {
    return std::clamp(value, 0.0, 1.0);
}

// Needs at least one sample, since an empty span gives 0/0, a NaN. Widening to double before
// squaring keeps float rounding out of long sums.
double rootMeanSquare(std::span<const float> samples) {
    double sum = 0;
    for (float sample : samples) sum += static_cast<double>(sample) * sample;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// Sorts the caller's values in place and needs at least one. An even count averages the middle
// pair: -6, -2, 1, 5 gives -0.5.
double median(std::span<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

RoomAcousticMeasurementReport RoomAcousticMeasurementAnalyzer::analyze(
    std::vector<float>& capture, double sampleRate, std::int64_t emissionSampleIndex,
    const RoomAcousticMeasurementRequest& request) {
    // The caller's vector is empty afterwards, so analyzing it a second time ends in
    // invalidCapture if the request is valid.
    CaptureWipe wipe(capture);
    return analyzeCapture(capture, sampleRate, emissionSampleIndex, request);
}

RoomAcousticMeasurementReport RoomAcousticMeasurementAnalyzer::analyzeCapture(
    std::span<const float> capture, double sampleRate, std::int64_t emissionSampleIndex,
    const RoomAcousticMeasurementRequest& request) {
    request.validate();

    const auto length = static_cast<std::int64_t>(capture.size());
    // Written as a negated range so that a NaN rate fails too.
    if (!(sampleRate >= minimumSampleRate && sampleRate <= maximumSampleRate)) {
        fail(Case::invalidCapture);
    }
    if (emissionSampleIndex < 0 || emissionSampleIndex >= length) fail(Case::invalidCapture);
    // A single NaN or infinity would spread through the sums of squares into the levels.
    for (float sample : capture) {
        if (!std::isfinite(sample)) fail(Case::invalidCapture);
    }

    const auto& chirp = request.signal;
    try {
        AcousticChirpSignal::synthesize(chirp, sampleRate, played_);
    } catch (const AcousticCalibrationError&) {
        fail(Case::invalidCapture);
    }
    const auto n = static_cast<std::int64_t>(played_.size());
    if (length < 2 * n) fail(Case::invalidCapture);

    // Rounding the shortest delay up and the longest down keeps whole-sample delays inside the
    // millisecond limits. The minimum of 1 starts the search after the emission itself.
    const auto shortestDelay = std::max<std::int64_t>(
        static_cast<std::int64_t>(
            std::ceil(sampleRate * minimumDirectPathDelayMilliseconds / 1000)),
        1);
    const auto longestDelay = static_cast<std::int64_t>(
        std::floor(sampleRate * maximumDirectPathDelayMilliseconds / 1000));
    // The upper bound is exclusive. With 10,000 samples and a chirp of 4,000 the last start that
    // holds a whole chirp is 6,000, so the bound is at most 6,001. The level and band sections
    // read up to a full chirp from the arrival and rely on this.
    const AcousticSearchWindow window{
        emissionSampleIndex + shortestDelay,
        std::min(length - n + 1, emissionSampleIndex + longestDelay + 1)};
    // An emission too close to the end leaves no room for a whole chirp and empties the window.
    if (window.lower >= window.upper) fail(Case::invalidEmissionTime);

    AcousticChirpDetection detection;
    try {
        // The fixed thresholds and the chirp's noise floor.
        detection = detector_.reliableDetection(capture, chirp, sampleRate, window);
    } catch (const AcousticCalibrationError&) {
        fail(Case::signalNotFound);
    }

    // An arrival 480 samples after the emission at 48,000 Hz is a delay of 10 ms.
    const double delay =
        static_cast<double>(detection.arrivalSampleIndex - emissionSampleIndex) * 1000 / sampleRate;
    if (!(delay >= minimumDirectPathDelayMilliseconds &&
          delay <= maximumDirectPathDelayMilliseconds)) {
        fail(Case::directPathOutOfRange);
    }

    // What the microphone hears without the chirp: everything recorded
    // before the emission was due, when it is at least a chirp long.
    const double noise =
        emissionSampleIndex >= n
            ? rootMeanSquare(capture.first(static_cast<std::size_t>(emissionSampleIndex)))
            : 0;
    const auto bands =
        bandMeasurements(capture, played_, detection.arrivalSampleIndex, chirp.startFrequencyHz,
                         chirp.endFrequencyHz, detection.normalizedCorrelation,
                         detection.signalToNoiseRatioDB, detection.multipathQuality, noise);

    const double rms = rootMeanSquare(capture.subspan(
        static_cast<std::size_t>(detection.arrivalSampleIndex), static_cast<std::size_t>(n)));
    // Silence would give a logarithm of minus infinity, so the floor stands in. An RMS of 0.1
    // gives -20 dBFS.
    const double level = rms > 0 && std::isfinite(rms) ? 20 * std::log10(rms) : levelFloorDBFS;

    // Bands with confidence 0 are left out of the average: 0.8, 0.6 and four zeros give 0.7.
    double confidenceSum = 0;
    int confident = 0;
    for (const auto& band : bands) {
        if (band.confidence > 0) {
            confidenceSum += band.confidence;
            ++confident;
        }
    }
    const double confidence = confident > 0 ? confidenceSum / confident : 0;

    // The values are positional, so their order has to follow the report's fields.
    RoomAcousticMeasurementReport report{
        RoomAcousticMeasurementLimits::protocolVersion,
        request.sessionID,
        request.challengeID,
        request.measurementDeviceID,
        request.speakerDeviceID,
        request.placementRevision,
        request.speakerRouteFingerprint,
        request.optimizationMode,
        delay,
        std::clamp(level, levelFloorDBFS, 0.0),
        std::min(detection.signalToNoiseRatioDB, signalToNoiseCeilingDB),
        clamp01(confidence),
        {bands.begin(), bands.end()},
        true,
        true,
        false};
    try {
        report.validate(request);
    } catch (const RoomAcousticMeasurementProtocolError&) {
        fail(Case::invalidResult);
    }
    return report;
}

// Works in two passes. The first estimates a level for each band the sweep covers well enough; the
// second subtracts the median of those levels, so a gain common to all of them cancels out. Every
// band gets an entry, measured or not, and the band's enum value is its index in both arrays of 6.
std::array<AcousticBandResponseMeasurement, 6> RoomAcousticMeasurementAnalyzer::bandMeasurements(
    std::span<const float> capture, std::span<const float> played, std::int64_t arrival,
    double startFrequencyHz, double endFrequencyHz, double normalizedCorrelation,
    double signalToNoiseRatioDB, double multipathQuality, double noiseRMS) {
    // lo and hi serve sweeps in either direction, while span keeps its sign for the position
    // calculation below.
    const double lo = std::min(startFrequencyHz, endFrequencyHz);
    const double hi = std::max(startFrequencyHz, endFrequencyHz);
    const double span = endFrequencyHz - startFrequencyHz;
    const auto n = static_cast<std::int64_t>(played.size());

    const double earlyReflectionRatio = clamp01(1 - multipathQuality);
    // Maps a correlation of 0.08 to 0 and 0.5 to 1, so 0.29 gives 0.5.
    const double correlationFactor = clamp01((normalizedCorrelation - 0.08) / 0.42);
    const double snrFactor = clamp01(signalToNoiseRatioDB / 24);
    // As a product, one weak factor lowers the whole, though a multipath quality of 0 still leaves
    // half. Quality 0.6, 12 dB and correlation 0.29 give 0.8 * 0.5 * 0.5 = 0.2.
    const double base = (0.5 + 0.5 * multipathQuality) * snrFactor * correlationFactor;

    std::array<std::optional<Estimate>, 6> estimates;
    std::array<double, 6> levels{};
    std::size_t estimated = 0;
    for (auto band : allCases<MaterialFrequencyBand>()) {
        const double bandLo = lowerFrequencyHz(band);
        const double bandHi = upperFrequencyHz(band);
        const double overlapLo = std::max(lo, bandLo);
        const double overlapHi = std::min(hi, bandHi);
        if (overlapHi <= overlapLo) continue;
        const double overlapOctaves = std::log2(overlapHi / overlapLo);
        const double bandOctaves = std::log2(bandHi / bandLo);
        if (!(overlapOctaves >= minimumBandOverlapOctaves)) continue;

        // The stretch of the sweep that passes through the overlap; a
        // falling sweep meets the low bands at its end.
        double fLow = 0;
        double fHigh = 0;
        if (span != 0) {
            // Position is linear in frequency. A sweep falling from 8,000 to 1,000 Hz has span
            // -7,000, so an overlap of 1,000 to 2,000 Hz gives u = 1 and v = 0.857, which min and
            // max put in order.
            const double u = clamp01((overlapLo - startFrequencyHz) / span);
            const double v = clamp01((overlapHi - startFrequencyHz) / span);
            fLow = std::min(u, v);
            fHigh = std::max(u, v);
        }
        // Rounding outward and forcing i1 above i0 leaves at least one sample for rootMeanSquare.
        // For 0.857 to 1 of 4,800 samples the section is 4,114 to 4,800.
        const auto i0 =
            std::min(std::max(static_cast<std::int64_t>(std::floor(fLow * static_cast<double>(n))),
                              std::int64_t{0}),
                     n - 1);
        const auto i1 = std::min(
            std::max(static_cast<std::int64_t>(std::ceil(fHigh * static_cast<double>(n))), i0 + 1),
            n);
        const auto count = static_cast<std::size_t>(i1 - i0);
        // Both sections cover the same stretch of the sweep, so the chirp's own fade largely
        // cancels in their ratio.
        double recorded =
            rootMeanSquare(capture.subspan(static_cast<std::size_t>(arrival + i0), count));
        const double reference =
            rootMeanSquare(played.subspan(static_cast<std::size_t>(i0), count));
        if (noiseRMS > 0) {
            // The sweep's Hann-faded ends can lie below the microphone's
            // noise: such a section measures the noise, not the room, and
            // would shift the median every deviation is taken from.
            const double signalPower = recorded * recorded - noiseRMS * noiseRMS;
            // A section quieter than the noise has negative power and is dropped here, before the
            // square root.
            if (!(signalPower >= minimumBandSignalToNoisePowerRatio * noiseRMS * noiseRMS)) {
                continue;
            }
            // Powers subtract, not amplitudes: 0.05 recorded over 0.03 noise leaves 0.04.
            recorded = std::sqrt(signalPower);
        }
        // A zero on either side would make the logarithm infinite or undefined.
        if (!(recorded > 0 && reference > 0)) continue;

        const double relative = 20 * std::log10(recorded / reference);
        estimates[static_cast<std::size_t>(band)] =
            Estimate{band, relative, overlapOctaves, clamp01(overlapOctaves / bandOctaves)};
        // Packed without gaps, because the median reads the first estimated entries; estimates
        // keeps the band positions.
        levels[estimated++] = relative;
    }
    // Sorting levels does no harm, as each estimate holds its own copy. Levels of -20, -26 and -23
    // have median -23 and become 3, -3 and 0.
    const double reference = estimated > 0 ? median(std::span(levels.data(), estimated)) : 0;

    std::array<AcousticBandResponseMeasurement, 6> result;
    for (auto band : allCases<MaterialFrequencyBand>()) {
        const auto& estimate = estimates[static_cast<std::size_t>(band)];
        auto& measurement = result[static_cast<std::size_t>(band)];
        if (estimate) {
            // Confidence scales with coverage: a band half crossed by the sweep, in octaves, gets
            // half of base.
            measurement = {band,
                           std::clamp(estimate->relativeLevelDB - reference,
                                      -maximumBandDeviationDB, maximumBandDeviationDB),
                           estimate->bandwidthOctaves,
                           clamp01(base * estimate->coverage),
                           earlyReflectionRatio,
                           true};
        } else {
            // Confidence 0 keeps this placeholder out of the average in analyzeCapture.
            measurement = {band, 0, 1.0, 0, earlyReflectionRatio, false};
        }
    }
    return result;
}

}  // namespace quorvel
