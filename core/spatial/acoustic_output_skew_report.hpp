#pragma once

#include <cstdint>
#include <vector>

#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// One speaker's arrivals at the reference microphone over all rounds, in
// milliseconds: its median delay, how much later than the earliest speaker
// it sounds, the delay that would bring it level with the latest, and how
// far its arrivals spread.
struct SpeakerAcousticArrivalSummary {
    DeviceID speakerDeviceID;
    double medianArrivalDelayMilliseconds = 0;
    double relativeArrivalMilliseconds = 0;
    double recommendedAdditionalDelayMilliseconds = 0;
    double repeatabilitySpreadMilliseconds = 0;

    bool operator==(const SpeakerAcousticArrivalSummary&) const = default;
};

// The verdict on how well a group's speakers sound together.
enum class AcousticOutputSkewQualityTier {
    insufficientEvidence,
    exceedsMVP,
    mvp,
    recommended,
    highQuality,
};

QUORVEL_ENUM_NAMES(AcousticOutputSkewQualityTier, "insufficientEvidence", "exceedsMVP", "mvp",
                   "recommended", "highQuality");

// How far apart in time a group's speakers sound at one reference
// microphone: per speaker and for the group, with a confidence and a tier.
// Plain value; any thread.
struct AcousticOutputSkewReport {
    Uuid sessionID;
    DeviceID referenceDeviceID;
    std::uint64_t placementRevision = 0;
    std::int64_t roundCount = 0;
    // In the order of the expected speakers.
    std::vector<SpeakerAcousticArrivalSummary> speakerSummaries;
    double medianOutputSkewMilliseconds = 0;
    double worstRoundOutputSkewMilliseconds = 0;
    double maximumRepeatabilitySpreadMilliseconds = 0;
    double maximumOnsetUncertaintyMilliseconds = 0;
    double confidence = 0;
    AcousticOutputSkewQualityTier qualityTier = AcousticOutputSkewQualityTier::insufficientEvidence;

    // The tier is mvp or better.
    bool meetsMVP() const;

    bool operator==(const AcousticOutputSkewReport&) const = default;
};

QUORVEL_JSON_DECLARE(SpeakerAcousticArrivalSummary);
QUORVEL_JSON_DECLARE(AcousticOutputSkewReport);

}  // namespace quorvel
