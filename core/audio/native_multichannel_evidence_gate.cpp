/*
 * Decides whether a capture's channels can be matched to surround roles, first from the layout and
 * then from measured impulses. assess settles one label per channel, roleOf translates each label,
 * isSupportedSet judges the combination, and every observation is then compared with the channel
 * assigned to its role. Failed preconditions return at once, while problems among labels or
 * observations are collected, so one call can report several. All reasons pass through raise, and
 * an empty list means acceptance.
 */
#include "core/audio/native_multichannel_evidence_gate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

#include "core/audio/channel_layout_tag.hpp"

namespace quorvel::NativeMultichannelEvidenceGate {
namespace {

using Reason = NativeMultichannelEvidenceRejectionReason;
using Role = SurroundChannelRole;

// Keeps each reason once, in the order it was first raised, so ten silent impulses leave a single
// entry.
void raise(NativeMultichannelEvidenceAssessment& a, Reason reason) {
    if (std::find(a.rejectionReasons.begin(), a.rejectionReasons.end(), reason) ==
        a.rejectionReasons.end()) {
        a.rejectionReasons.push_back(reason);
    }
}

// Holds one of three results: a role, the low-frequency channel, which is known but has no role,
// or an unknown label.
struct RoleOfLabel {
    std::optional<Role> role;
    bool isLowFrequency = false;
    bool known = true;
};

RoleOfLabel roleOf(std::uint32_t label) {
    switch (label) {
        case 1:
            return {Role::frontLeft};
        case 2:
            return {Role::frontRight};
        case 3:
            return {Role::center};
        case 4:
            return {std::nullopt, true};
        // Two labels share each surround role, so a layout with both 5 and 10 ends as a duplicate
        // role.
        case 5:
        case 10:
            return {Role::surroundLeft};
        case 6:
        case 11:
            return {Role::surroundRight};
        default:
            return {std::nullopt, false, false};
    }
}

// The count alone does not decide: four channels pass as front left, front right and both
// surrounds, but not as the three front roles plus one surround. A low-frequency channel is
// accepted only with six channels, and then exactly one.
bool isSupportedSet(std::int64_t channels, const std::set<Role>& roles, int lfe) {
    const std::set<Role> all{Role::frontLeft, Role::center, Role::frontRight, Role::surroundLeft,
                             Role::surroundRight};
    switch (channels) {
        case 3:
            return lfe == 0 &&
                   roles == std::set<Role>{Role::frontLeft, Role::center, Role::frontRight};
        case 4:
            return lfe == 0 && roles == std::set<Role>{Role::frontLeft, Role::frontRight,
                                                       Role::surroundLeft, Role::surroundRight};
        case 5:
            return lfe == 0 && roles == all;
        case 6:
            return lfe == 1 && roles == all;
        default:
            return false;
    }
}

}  // namespace

NativeMultichannelEvidenceAssessment assess(
    std::int64_t channels, std::optional<std::uint32_t> tag, std::span<const std::uint32_t> labels,
    std::span<const NativeMultichannelImpulseObservation> observations,
    std::int64_t minimumObservations, float minimumPeak, float maximumLeakage) {
    NativeMultichannelEvidenceAssessment a{channels, tag, {}, {}, {}};
    if (channels < minimumSupportedChannelCount || channels > maximumSupportedChannelCount) {
        raise(a, Reason::channelCountOutsideSupportedRange);
        return a;
    }
    // Explicit labels take precedence; the tag is then only recorded in the assessment and not
    // compared with them.
    if (!labels.empty()) {
        a.channelLabels.assign(labels.begin(), labels.end());
        if (static_cast<std::int64_t>(labels.size()) != channels) {
            raise(a, Reason::channelLayoutChannelCountMismatch);
            return a;
        }
    } else if (!tag) {
        raise(a, Reason::channelLayoutMissing);
        return a;
    } else {
        // The tag's own count must be the capture's, and its layout known
        // with one label per channel.
        const auto derived = ChannelLayoutTag::channelCount(*tag) == channels
                                 ? ChannelLayoutTag::channelLabels(*tag)
                                 : std::nullopt;
        if (!derived || static_cast<std::int64_t>(derived->size()) != channels) {
            raise(a, Reason::channelLayoutChannelCountMismatch);
            return a;
        }
        a.channelLabels = *derived;
    }

    std::set<Role> roles;
    int lfe = 0;
    for (std::size_t i = 0; i < a.channelLabels.size(); ++i) {
        const auto label = a.channelLabels[i];
        const auto found = roleOf(label);
        if (!found.known) {
            raise(a, Reason::unsupportedChannelLayout);
            continue;
        }
        // The low-frequency channel gets no assignment, so no impulse is required for it. It still
        // occupies its position: with labels 1, 2, 3, 4, 5, 6 surround left has index 4.
        if (found.isLowFrequency) {
            ++lfe;
            continue;
        }
        // The first channel with a role keeps it, and a later one gets no assignment.
        if (!roles.insert(*found.role).second) {
            raise(a, Reason::duplicateChannelRole);
            continue;
        }
        a.assignments.push_back({static_cast<std::int64_t>(i), label, *found.role});
    }
    // Each supported set needs every label, so an unknown or duplicate label always brings this
    // reason too: labels 1, 2, 5, 10 give only three roles for four channels.
    if (!isSupportedSet(channels, roles, lfe)) raise(a, Reason::unsupportedSpeakerSet);
    if (!a.rejectionReasons.empty()) return a;

    if (observations.empty()) {
        raise(a, Reason::impulseEvidenceMissing);
        return a;
    }
    // A positive minimumPeak also guards the division by p below, because a peak of zero is then
    // turned away as silent.
    if (minimumObservations < 1 || !std::isfinite(minimumPeak) || !(minimumPeak > 0) ||
        !std::isfinite(maximumLeakage) || maximumLeakage < 0 || !(maximumLeakage < 1)) {
        raise(a, Reason::impulseEvidenceMalformed);
        return a;
    }
    std::map<Role, std::size_t> channelOfRole;
    for (const auto& assignment : a.assignments) {
        channelOfRole[assignment.role] = static_cast<std::size_t>(assignment.channelIndex);
    }
    std::map<Role, std::int64_t> counted;
    for (const auto& observation : observations) {
        const auto& peaks = observation.peakAbsoluteAmplitudeByChannel;
        // A role the layout does not have, such as center in a four-channel capture, makes the
        // observation malformed.
        auto own = channelOfRole.find(observation.expectedRole);
        const bool wellFormed = own != channelOfRole.end() &&
                                static_cast<std::int64_t>(peaks.size()) == channels &&
                                std::all_of(peaks.begin(), peaks.end(),
                                            [](float p) { return std::isfinite(p) && p >= 0; });
        if (!wellFormed) {
            raise(a, Reason::impulseEvidenceMalformed);
            continue;
        }
        // Counting comes before the loudness check, so a silent impulse is reported as silent and
        // not also as missing. Malformed observations are not counted.
        ++counted[observation.expectedRole];
        const std::size_t index = own->second;
        const float p = peaks[index];
        if (p < minimumPeak) {
            raise(a, Reason::impulseExpectedChannelSilent);
            continue;
        }
        // On equal peaks the first channel wins. A tie with a later channel passes here but has a
        // leakage ratio of 1, which the next check refuses because the limit is below 1.
        const auto dominant =
            static_cast<std::size_t>(std::max_element(peaks.begin(), peaks.end()) - peaks.begin());
        if (dominant != index) raise(a, Reason::impulseDominantChannelMismatch);
        float strongestOther = 0;
        for (std::size_t c = 0; c < peaks.size(); ++c) {
            if (c != index) strongestOther = std::max(strongestOther, peaks[c]);
        }
        // With the default limit of 0.1, an own peak of 0.5 beside another of 0.06 gives 0.12 and
        // is refused, while 0.04 gives 0.08 and passes. The low-frequency channel counts among the
        // others.
        if (peaks.size() > 1 && strongestOther / p > maximumLeakage) {
            raise(a, Reason::impulseLeakageTooHigh);
        }
    }
    // A role never observed reads as 0 here, so each assigned role needs its own minimum, however
    // many observations the others have.
    for (const auto& assignment : a.assignments) {
        if (counted[assignment.role] < minimumObservations)
            raise(a, Reason::impulseEvidenceMissing);
    }
    return a;
}

}  // namespace quorvel::NativeMultichannelEvidenceGate
