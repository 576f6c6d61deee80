#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quorvel {

// One tone a simulated speaker played for an acoustic test (a speaker
// identification tone, a synchronized pulse), as a demo or a road judges it
// afterwards: what it was, which side of the recording it belongs to, when
// it truly began and when the receiver believed it began on the computer's
// clock (through the device-clock calibration it acknowledged).
struct RecordedTone {
    // The test's channel, or the pulse's channel role.
    std::string channel;
    bool left = true;
    bool right = true;
    double frequencyHz = 0;
    std::uint64_t durationMilliseconds = 0;
    double peakDBFS = 0;
    std::optional<std::uint64_t> hostNanoseconds;
    std::uint64_t trueNanoseconds = 0;
    // What it played, at kToneRecordingRateHz.
    std::vector<float> samples;

    bool operator==(const RecordedTone&) const = default;
};

inline constexpr double kToneRecordingRateHz = 48000;

// Writes `tones` to `path` as 16-bit stereo WAV at kToneRecordingRateHz from
// the earliest tone's true instant on, and beside it `path` + ".tones", one
// line per tone: channel, frequency, length, level, its instant on the
// computer's clock ("-" when the receiver had none), its true instant and its
// first frame in the WAV. Nothing is written for no tones.
std::error_code writeRecordedTones(const std::filesystem::path& path,
                                   const std::vector<RecordedTone>& tones);

}  // namespace quorvel
