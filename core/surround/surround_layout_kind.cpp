/*
 * Maps each named layout to a fixed role table, and a list of roles back to its layout. The way
 * back compares sets of bits, so order matters in the tables but not in the lookup.
 */
#include "core/surround/surround_layout_kind.hpp"

#include <algorithm>
#include <array>
#include <bitset>

namespace quorvel {

namespace {

using Role = SurroundChannelRole;

constexpr std::array kStereo{Role::frontLeft, Role::frontRight};
constexpr std::array kFront{Role::frontLeft, Role::center, Role::frontRight};
constexpr std::array kQuad{Role::frontLeft, Role::frontRight, Role::surroundLeft,
                           Role::surroundRight};
constexpr std::array kSurround{Role::frontLeft, Role::center, Role::frontRight, Role::surroundLeft,
                               Role::surroundRight};

constexpr std::array kNamedLayouts{
    SurroundLayoutKind::stereoTwoZero, SurroundLayoutKind::frontThreeZero,
    SurroundLayoutKind::quadFourZero, SurroundLayoutKind::surroundFiveZero};

using RoleSet = std::bitset<allCases<Role>().size()>;

// Uses the enum value as the bit index, so the role values must run from zero without gaps;
// bitset::set throws for an index past the end.
RoleSet setOf(std::span<const Role> roles) {
    RoleSet set;
    for (Role role : roles) set.set(static_cast<std::size_t>(role));
    return set;
}

}  // namespace

// The spans point at constants with static storage, so they stay valid for the whole run.
std::span<const SurroundChannelRole> channelRoles(SurroundLayoutKind kind) {
    switch (kind) {
        case SurroundLayoutKind::stereoTwoZero:
            return kStereo;
        case SurroundLayoutKind::frontThreeZero:
            return kFront;
        case SurroundLayoutKind::quadFourZero:
            return kQuad;
        case SurroundLayoutKind::surroundFiveZero:
            return kSurround;
        case SurroundLayoutKind::custom:
            break;
    }
    return {};
}

SurroundLayoutKind surroundLayoutKind(std::span<const SurroundChannelRole> roles) {
    const RoleSet set = setOf(roles);
    // A repeated role sets the same bit twice. Front left, front left, front right gives two bits
    // for three roles, so it is custom and not stereo.
    if (set.count() != roles.size()) return SurroundLayoutKind::custom;
    for (SurroundLayoutKind kind : kNamedLayouts) {
        if (setOf(channelRoles(kind)) == set) return kind;
    }
    return SurroundLayoutKind::custom;
}

}  // namespace quorvel
