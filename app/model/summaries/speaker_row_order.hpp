#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/support/localized_standard_compare.hpp"
#include "core/surround/surround_channel_role.hpp"

namespace quorvel {

// Where a speaker row goes among the group's rows: its role's place in the
// recommended role order, and rows without a role (or with a role outside the
// order) after every role. An empty order puts every row at one place.
inline std::size_t speakerRolePosition(std::optional<SurroundChannelRole> role,
                                       std::span<const SurroundChannelRole> roleOrder) {
    if (!role) return roleOrder.size();
    auto found = std::find(roleOrder.begin(), roleOrder.end(), *role);
    return static_cast<std::size_t>(found - roleOrder.begin());
}

// Sorts speaker rows by (role position, name as a file browser orders names).
// Comparing one key for both rows keeps the ordering a strict weak ordering,
// which a comparison that looks at roles only when both rows have one is not.
// `Row` has `channelRole` and `deviceName`.
template <typename Row>
void sortSpeakerRows(std::vector<Row>& rows, std::span<const SurroundChannelRole> roleOrder) {
    std::stable_sort(rows.begin(), rows.end(), [roleOrder](const Row& a, const Row& b) {
        std::size_t positionA = speakerRolePosition(a.channelRole, roleOrder);
        std::size_t positionB = speakerRolePosition(b.channelRole, roleOrder);
        if (positionA != positionB) return positionA < positionB;
        return localizedStandardLess(a.deviceName, b.deviceName);
    });
}

}  // namespace quorvel
