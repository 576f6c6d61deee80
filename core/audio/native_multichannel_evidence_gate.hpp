#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/support/enum_names.hpp"
#include "core/surround/surround_channel_role.hpp"

namespace quorvel {

enum class NativeMultichannelEvidenceRejectionReason {
    channelCountOutsideSupportedRange,
    channelLayoutMissing,
    channelLayoutChannelCountMismatch,
    unsupportedChannelLayout,
    duplicateChannelRole,
    unsupportedSpeakerSet,
    impulseEvidenceMissing,
    impulseEvidenceMalformed,
    impulseExpectedChannelSilent,
    impulseDominantChannelMismatch,
    impulseLeakageTooHigh,
};

QUORVEL_ENUM_NAMES(NativeMultichannelEvidenceRejectionReason, "channelCountOutsideSupportedRange",
                   "channelLayoutMissing", "channelLayoutChannelCountMismatch",
                   "unsupportedChannelLayout", "duplicateChannelRole", "unsupportedSpeakerSet",
                   "impulseEvidenceMissing", "impulseEvidenceMalformed",
                   "impulseExpectedChannelSilent", "impulseDominantChannelMismatch",
                   "impulseLeakageTooHigh");

struct NativeMultichannelChannelAssignmentEvidence {
    std::int64_t channelIndex = 0;
    std::uint32_t channelLabel = 0;
    SurroundChannelRole role = SurroundChannelRole::frontLeft;
    bool operator==(const NativeMultichannelChannelAssignmentEvidence&) const = default;
};

struct NativeMultichannelImpulseObservation {
    SurroundChannelRole expectedRole = SurroundChannelRole::frontLeft;
    std::vector<float> peakAbsoluteAmplitudeByChannel;
    bool operator==(const NativeMultichannelImpulseObservation&) const = default;
};

struct NativeMultichannelEvidenceAssessment {
    std::int64_t observedChannelCount = 0;
    std::optional<std::uint32_t> channelLayoutTag;
    std::vector<std::uint32_t> channelLabels;
    std::vector<NativeMultichannelChannelAssignmentEvidence> assignments;
    std::vector<NativeMultichannelEvidenceRejectionReason> rejectionReasons;

    bool isAccepted() const { return rejectionReasons.empty(); }
    bool operator==(const NativeMultichannelEvidenceAssessment&) const = default;
};

// Whether a multichannel capture carries the surround channels in a known
// order: a layout naming one channel per role, and impulses that arrive on
// their own channel, loud enough and with little leakage. Pure.
//
// A tag without labels is expanded by the host's own table of layout tags
// (ChannelLayoutTag); a tag it does not know, or one whose count is not the
// capture's, ends in `channelLayoutChannelCountMismatch`.
namespace NativeMultichannelEvidenceGate {

inline constexpr std::int64_t minimumSupportedChannelCount = 3;
inline constexpr std::int64_t maximumSupportedChannelCount = 6;

NativeMultichannelEvidenceAssessment assess(
    std::int64_t observedChannelCount, std::optional<std::uint32_t> channelLayoutTag,
    std::span<const std::uint32_t> channelLabels,
    std::span<const NativeMultichannelImpulseObservation> impulseObservations,
    std::int64_t minimumObservationsPerRole = 2, float minimumExpectedChannelPeak = 0.01f,
    float maximumLeakageRatio = 0.1f);

}  // namespace NativeMultichannelEvidenceGate

}  // namespace quorvel
