#pragma once

#include <cstdint>

#include "core/acoustic/acoustic_calibration_messages.hpp"

namespace quorvel {

// A half-open range of capture start indexes, lower ..< upper.
struct AcousticSearchWindow {
    std::int64_t lower = 0;
    std::int64_t upper = 0;

    bool operator==(const AcousticSearchWindow&) const = default;
};

// Where in its capture a device looks for the other device's chirp: around
// the instant the plan puts it, ±120 ms, and never over the device's own
// chirp, the loudest sound it hears. Stateless; any thread.
namespace AcousticDetectionWindowPolicy {
inline constexpr std::int64_t searchMarginMilliseconds = 120;

// `ownChirpIndex` is the capture index at which the device plays its own
// chirp and `ownChirpSampleCount` the samples that chirp is heard over
// (its length, plus the device's own output and input latency). Every lag
// whose copy of the detected chirp would overlap it is dropped; of two
// pieces left, the one on the side the other chirp comes from stays (after
// the own chirp for the initiator, before it for the responder).
// Throws AcousticCalibrationError: invalidTiming (no capture, no usable
// rate, a negative index, a bound that does not fit 64 bits), invalidRole
// (chirps in the wrong order for the role), signalNotFound (nothing left).
AcousticSearchWindow searchWindow(AcousticCalibrationRole role, std::int64_t captureSampleCount,
                                  std::int64_t ownChirpIndex,
                                  std::uint64_t emissionOffsetMilliseconds,
                                  std::uint64_t detectedEmissionOffsetMilliseconds,
                                  std::uint64_t detectedChirpDurationMilliseconds,
                                  double sampleRate, std::int64_t ownChirpSampleCount);
}  // namespace AcousticDetectionWindowPolicy

}  // namespace quorvel
