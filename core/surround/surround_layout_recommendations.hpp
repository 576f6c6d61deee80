#pragma once

#include <span>

#include "core/surround/surround_channel_role.hpp"

namespace quorvel {

// The channel roles a group of a given size uses (the Mac's own output
// counted): the roles of the layout of that many outputs, in table order;
// empty outside 2 to 5.
struct SurroundLayoutRecommendations {
    static std::span<const SurroundChannelRole> channelRoles(int outputCount);
};

}  // namespace quorvel
