#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/acoustic/acoustic_chirp_detector.hpp"
#include "core/room/acoustic_band_response_measurement.hpp"
#include "core/room/room_acoustic_measurement_messages.hpp"
#include "core/skin/material_frequency_band.hpp"

namespace quorvel {

// Turns the measuring iPhone's recording of one speaker's chirp into the
// numbers-only report it sends to the host: the direct-path arrival after
// the scheduled emission, its level, and the room's response in the six
// bands relative to the chirp played, each band from the stretch of the
// sweep that passes through it.
//
// The recording never outlives the call: whether it returns or throws, the
// capture is overwritten with zeros and released. Keeps its detector's plans
// and its reference chirp between calls, so repeated captures of one size
// allocate nothing new. One thread at a time per analyzer.
class RoomAcousticMeasurementAnalyzer {
public:
    // One band's comparison of the recorded sweep with the played one.
    struct Estimate {
        MaterialFrequencyBand band = MaterialFrequencyBand::subBass;
        double relativeLevelDB = 0;
        double bandwidthOctaves = 0;
        double coverage = 0;

        bool operator==(const Estimate&) const = default;
    };

    static constexpr double minimumSampleRate = 8000;
    static constexpr double maximumSampleRate = 192'000;
    static constexpr double minimumDirectPathDelayMilliseconds = 0.05;
    static constexpr double maximumDirectPathDelayMilliseconds = 500;
    static constexpr double minimumBandOverlapOctaves = 0.05;
    static constexpr double maximumBandDeviationDB = 40;
    static constexpr double levelFloorDBFS = -120;
    static constexpr double signalToNoiseCeilingDB = 120;
    // A band section's sound must stand this far above the noise (in power,
    // 6 dB) to be measured at all.
    static constexpr double minimumBandSignalToNoisePowerRatio = 4;

    RoomAcousticMeasurementAnalyzer() = default;
    RoomAcousticMeasurementAnalyzer(const RoomAcousticMeasurementAnalyzer&) = delete;
    RoomAcousticMeasurementAnalyzer& operator=(const RoomAcousticMeasurementAnalyzer&) = delete;

    // `emissionSampleIndex` is where in the capture the emission was
    // scheduled to begin. Throws the request's own check error unchanged,
    // else RoomAcousticMeasurementAnalysisError. A detection must also reach
    // the chirp's noise floor (AcousticChirpDetector::noiseFloorCorrelation):
    // without it, noise alone in the chirp's band passes the fixed
    // thresholds often enough to be reported as a room.
    RoomAcousticMeasurementReport analyze(std::vector<float>& capture, double sampleRate,
                                          std::int64_t emissionSampleIndex,
                                          const RoomAcousticMeasurementRequest& request);

    // The six band measurements of a chirp `played` found at `arrival` in
    // `capture`, in band order; deviations are relative to the median band.
    // `arrival + played.size()` must lie within the capture. With the
    // microphone's noise level known (`noiseRMS` > 0), each section's noise
    // power is taken off, and a section not 6 dB above the noise gets no
    // estimate. `analyze` takes that level from the capture before the
    // emission was due.
    static std::array<AcousticBandResponseMeasurement, 6> bandMeasurements(
        std::span<const float> capture, std::span<const float> played, std::int64_t arrival,
        double startFrequencyHz, double endFrequencyHz, double normalizedCorrelation,
        double signalToNoiseRatioDB, double multipathQuality, double noiseRMS = 0);

private:
    RoomAcousticMeasurementReport analyzeCapture(std::span<const float> capture, double sampleRate,
                                                 std::int64_t emissionSampleIndex,
                                                 const RoomAcousticMeasurementRequest& request);

    AcousticChirpDetector detector_;
    std::vector<float> played_;
};

}  // namespace quorvel
