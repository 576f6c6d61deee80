#pragma once

#include <cstdint>

namespace quorvel {

// Where a chirp was found in a capture and how well it matched. Plain value.
struct AcousticChirpDetection {
    // The capture index at which the best-matching copy of the reference begins.
    std::int64_t arrivalSampleIndex = 0;
    // The match there, 0...1.
    double normalizedCorrelation = 0;
    // How far the match stands above the typical match elsewhere in the window, dB.
    double signalToNoiseRatioDB = 0;
    // 1 when no second, separate match exists; lower as a reflection nears the match.
    double multipathQuality = 0;

    // Correlation at least 0.08, at least 8 dB above the window's median and
    // a multipath quality of at least 0.15 (NaN fails). The detector's
    // reliable detection also asks for the chirp's noise floor.
    bool isReliable() const;

    bool operator==(const AcousticChirpDetection&) const = default;
};

}  // namespace quorvel
