/*
 * Gives every output of a surround group one channel role, working from the caller's device order
 * and the confirmed left and right ends. Both entry points check their input, put the ends on the
 * front roles, and hand the remaining roles to the other devices in left-to-right order. The mixed
 * variant passes the work to the plain one when there is no Mac output. Maps built from more than
 * the two ends are compared with the layout recommended for their size before they are returned.
 * No state is kept between calls, and a broken rule is thrown as
 * SurroundDeviceRoleAssignmentError.
 */
#include "core/surround/surround_device_role_recommendations.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "core/surround/surround_layout_recommendations.hpp"

namespace quorvel {

namespace {

using Case = SurroundDeviceRoleAssignmentErrorCase;
using Role = SurroundChannelRole;

[[noreturn]] void fail(Case c) {
    throw SurroundDeviceRoleAssignmentError(c);
}

// A set drops equal IDs, so it ends up smaller than the span exactly when something repeats. An
// empty span has no repeats.
bool hasRepeats(std::span<const DeviceID> devices) {
    return std::set<DeviceID>(devices.begin(), devices.end()).size() != devices.size();
}

bool contains(std::span<const DeviceID> devices, const DeviceID& device) {
    return std::find(devices.begin(), devices.end(), device) != devices.end();
}

// The devices other than the two ends, in input order, reversed when the right
// end stands before the left one.
std::vector<DeviceID> otherDevices(std::span<const DeviceID> devices, const DeviceID& left,
                                   const DeviceID& right) {
    std::vector<DeviceID> others;
    for (const auto& device : devices) {
        if (device != left && device != right) others.push_back(device);
    }
    // Both ends must be in the list, which the callers check first. Otherwise find returns the end
    // iterator and the comparison below says nothing about sides.
    const auto leftAt = std::find(devices.begin(), devices.end(), left);
    const auto rightAt = std::find(devices.begin(), devices.end(), right);
    // For the order R, A, B, L the others are collected as A, B and turned into B, A, so B, the
    // neighbour of L, comes first and gets the left-hand role.
    if (rightAt < leftAt) std::reverse(others.begin(), others.end());
    return others;
}

// The result must give every output one role and form the layout of its size.
void requireLayout(const SurroundDeviceRoles& roles, std::size_t outputCount) {
    const auto expected =
        SurroundLayoutRecommendations::channelRoles(static_cast<int>(outputCount));
    // A multiset ignores which device has which role but still counts repeats, so two centers
    // cannot pass for one.
    std::multiset<Role> given;
    for (const auto& [device, role] : roles) given.insert(role);
    // The size test catches an emplace that was ignored because its device already had a role.
    if (roles.size() != outputCount ||
        given != std::multiset<Role>(expected.begin(), expected.end())) {
        fail(Case::invalidRoleSet);
    }
}

}  // namespace

SurroundDeviceRoles SurroundDeviceRoleRecommendations::assignments(
    std::span<const DeviceID> deviceIDs, const DeviceID& leftDeviceID,
    const DeviceID& rightDeviceID) {
    // The order of the checks decides the reported case: five devices with a repeat among them
    // give invalidDeviceCount, not duplicateDevice.
    if (deviceIDs.size() < 2 || deviceIDs.size() > 4) fail(Case::invalidDeviceCount);
    if (hasRepeats(deviceIDs)) fail(Case::duplicateDevice);
    if (leftDeviceID == rightDeviceID || !contains(deviceIDs, leftDeviceID) ||
        !contains(deviceIDs, rightDeviceID)) {
        fail(Case::invalidStereoEndpoints);
    }
    // For two devices this map is already the full result.
    SurroundDeviceRoles roles{{leftDeviceID, Role::frontLeft}, {rightDeviceID, Role::frontRight}};
    const auto others = otherDevices(deviceIDs, leftDeviceID, rightDeviceID);
    if (deviceIDs.size() == 3) {
        // Distinct IDs with both ends present leave exactly one other device here. The test keeps
        // the index below in range should those checks ever change.
        if (others.empty()) fail(Case::invalidRoleSet);
        roles.emplace(others[0], Role::center);
    } else if (deviceIDs.size() == 4) {
        if (others.size() != 2) fail(Case::invalidRoleSet);
        roles.emplace(others[0], Role::surroundLeft);
        roles.emplace(others[1], Role::surroundRight);
    }
    requireLayout(roles, deviceIDs.size());
    return roles;
}

SurroundDeviceRoles MixedSurroundDeviceRoleRecommendations::assignments(
    std::span<const DeviceID> deviceIDs, const std::optional<DeviceID>& macLocalDeviceID,
    const std::optional<DeviceID>& leftDeviceID, const std::optional<DeviceID>& rightDeviceID) {
    // Four receivers are allowed because the Mac comes on top of them, for up to five outputs.
    if (deviceIDs.empty() || deviceIDs.size() > 4 || hasRepeats(deviceIDs) ||
        (macLocalDeviceID && contains(deviceIDs, *macLocalDeviceID))) {
        fail(Case::duplicateDevice);
    }
    // A single receiver without the Mac gets past the check above, but the plain variant refuses
    // it for having fewer than two devices.
    if (!macLocalDeviceID) {
        if (!leftDeviceID || !rightDeviceID) fail(Case::invalidStereoEndpoints);
        return SurroundDeviceRoleRecommendations::assignments(deviceIDs, *leftDeviceID,
                                                              *rightDeviceID);
    }
    const DeviceID& mac = *macLocalDeviceID;
    // Any ends passed in are ignored here: the Mac is left and the receiver right.
    if (deviceIDs.size() == 1) {
        return {{mac, Role::frontLeft}, {deviceIDs[0], Role::frontRight}};
    }
    // The optionals are tested before they are dereferenced, so this order of conditions matters.
    if (!leftDeviceID || !rightDeviceID || *leftDeviceID == *rightDeviceID ||
        !contains(deviceIDs, *leftDeviceID) || !contains(deviceIDs, *rightDeviceID)) {
        fail(Case::invalidStereoEndpoints);
    }
    SurroundDeviceRoles roles{{*leftDeviceID, Role::frontLeft}, {*rightDeviceID, Role::frontRight}};
    auto others = otherDevices(deviceIDs, *leftDeviceID, *rightDeviceID);
    const std::size_t outputCount = deviceIDs.size() + 1;
    std::vector<Role> remaining;
    // Roles are later matched to devices by index, so the order in which channelRoles lists them
    // decides who gets which.
    for (Role role : SurroundLayoutRecommendations::channelRoles(static_cast<int>(outputCount))) {
        if (role != Role::frontLeft && role != Role::frontRight) remaining.push_back(role);
    }
    if (const auto center = std::find(remaining.begin(), remaining.end(), Role::center);
        center != remaining.end()) {
        roles.emplace(mac, Role::center);
        remaining.erase(center);
    } else {
        // Added after any reversal, so the Mac stays last whichever way the caller's order ran.
        // With three receivers the middle one takes the first remaining role and the Mac the
        // second.
        others.push_back(mac);
    }
    // Equal sizes keep the index into remaining within range in the loop below.
    if (others.size() != remaining.size()) fail(Case::invalidRoleSet);
    for (std::size_t i = 0; i < others.size(); ++i) roles.emplace(others[i], remaining[i]);
    requireLayout(roles, outputCount);
    return roles;
}

}  // namespace quorvel
