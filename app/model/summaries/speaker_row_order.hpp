#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/support/localized_standard_compare.hpp"
#include "core/surround/surround_channel_role.hpp"

namespace quorvel {

// The one ordering of speakers, for the rows of the group and for the
// receivers every speaker flow walks: by a position first, then by name as a
// file browser orders names. An item without a position goes after every
// item with one. Comparing the same two keys for every pair keeps this a
// strict weak ordering, which a comparison that looks at positions only when
// both items have one is not (three items can then order in a circle).
// `positionOf` gives a totally ordered value, `nameOf` a string.
template <typename T, typename PositionOf, typename NameOf>
void sortByPositionThenName(std::vector<T>& items, PositionOf positionOf, NameOf nameOf) {
    std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
        const auto positionA = positionOf(a);
        const auto positionB = positionOf(b);
        if (positionA != positionB) return positionA < positionB;
        return localizedStandardLess(nameOf(a), nameOf(b));
    });
}

// Where a speaker row goes among the group's rows: its role's place in the
// recommended role order, and rows without a role (or with a role outside the
// order) after every role. An empty order puts every row at one place.
inline std::size_t speakerRolePosition(std::optional<SurroundChannelRole> role,
                                       std::span<const SurroundChannelRole> roleOrder) {
    if (!role) return roleOrder.size();
    auto found = std::find(roleOrder.begin(), roleOrder.end(), *role);
    return static_cast<std::size_t>(found - roleOrder.begin());
}

// Sorts speaker rows by (role position, name). `Row` has `channelRole` and
// `deviceName`.
template <typename Row>
void sortSpeakerRows(std::vector<Row>& rows, std::span<const SurroundChannelRole> roleOrder) {
    sortByPositionThenName(
        rows,
        [roleOrder](const Row& row) { return speakerRolePosition(row.channelRole, roleOrder); },
        [](const Row& row) -> const auto& { return row.deviceName; });
}

}  // namespace quorvel
