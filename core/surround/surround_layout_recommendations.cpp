/*
 * Picks the named layout for an output count and returns that layout's own role table.
 */
#include "core/surround/surround_layout_recommendations.hpp"

#include "core/surround/surround_layout_kind.hpp"

namespace quorvel {

std::span<const SurroundChannelRole> SurroundLayoutRecommendations::channelRoles(int outputCount) {
    switch (outputCount) {
        case 2:
            // The namespace must be spelled out, because inside this member the plain name finds
            // the member itself and hides the free function.
            return quorvel::channelRoles(SurroundLayoutKind::stereoTwoZero);
        case 3:
            return quorvel::channelRoles(SurroundLayoutKind::frontThreeZero);
        case 4:
            return quorvel::channelRoles(SurroundLayoutKind::quadFourZero);
        case 5:
            return quorvel::channelRoles(SurroundLayoutKind::surroundFiveZero);
        default:
            return {};
    }
}

}  // namespace quorvel
