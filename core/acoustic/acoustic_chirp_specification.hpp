#pragma once

#include <cstdint>

#include "core/support/json_coding.hpp"

namespace quorvel {

// One linear frequency sweep as the measuring devices play and listen for it.
// The end may lie below the start (a falling chirp). Plain value; any thread.
struct AcousticChirpSpecification {
    double startFrequencyHz = 0;
    double endFrequencyHz = 0;
    std::uint64_t durationMilliseconds = 0;
    double targetPeakDBFS = 0;

    bool operator==(const AcousticChirpSpecification&) const = default;
};

inline void to_json(Json& j, const AcousticChirpSpecification& value) {
    json::put(j, "startFrequencyHz", value.startFrequencyHz);
    json::put(j, "endFrequencyHz", value.endFrequencyHz);
    json::put(j, "durationMilliseconds", value.durationMilliseconds);
    json::put(j, "targetPeakDBFS", value.targetPeakDBFS);
}

inline void from_json(const Json& j, AcousticChirpSpecification& value) {
    json::get(j, "startFrequencyHz", value.startFrequencyHz);
    json::get(j, "endFrequencyHz", value.endFrequencyHz);
    json::get(j, "durationMilliseconds", value.durationMilliseconds);
    json::get(j, "targetPeakDBFS", value.targetPeakDBFS);
}

}  // namespace quorvel
