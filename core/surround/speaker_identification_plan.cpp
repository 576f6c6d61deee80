/*
 * Gives each device of an ordered list its place in a stereo row and turns that proposal into a
 * confirmed plan once the user settles which end is left. Edits work on copies: roles are
 * exchanged if needed, the result is validated, and only then is its basis set to the user's
 * selection. That basis is also the gate for storage, since plans with another basis are neither
 * written nor accepted when read back. Validation runs on both of those paths, so a plan that
 * breaks the role rules yields no value instead of an exception.
 */
#include "core/surround/speaker_identification_plan.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "core/support/json_coding_error.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

namespace {

using Case = SpeakerIdentificationErrorCase;
using Role = SpeakerIdentificationRole;

constexpr std::size_t kMaximumSpeakerCount = 4;

[[noreturn]] void fail(Case c) {
    throw SpeakerIdentificationError(c);
}

// The set drops equal IDs, so a smaller size means that at least one device was listed twice.
bool hasRepeats(std::span<const DeviceID> devices) {
    return std::set<DeviceID>(devices.begin(), devices.end()).size() != devices.size();
}

std::vector<DeviceID> devicesOf(const std::vector<SpeakerIdentificationAssignment>& assignments) {
    std::vector<DeviceID> devices;
    devices.reserve(assignments.size());
    for (const auto& assignment : assignments) devices.push_back(assignment.deviceID);
    return devices;
}

std::size_t countOf(const std::vector<SpeakerIdentificationAssignment>& assignments, Role role) {
    return static_cast<std::size_t>(std::count_if(assignments.begin(), assignments.end(),
                                                  [&](const auto& a) { return a.role == role; }));
}

// Exchanges the roles but leaves the list order alone: A left, B between, C right becomes A right,
// B between, C left. After a swap the first entry is therefore no longer the left one, and callers
// must go by role, not position.
SpeakerIdentificationPlan swapped(SpeakerIdentificationPlan plan) {
    for (auto& assignment : plan.assignments) {
        if (assignment.role == Role::left) {
            assignment.role = Role::right;
        } else if (assignment.role == Role::right) {
            assignment.role = Role::left;
        }
    }
    return plan;
}

// Validates before changing the basis, so a broken plan throws and is never returned marked as the
// user's selection.
SpeakerIdentificationPlan confirmed(SpeakerIdentificationPlan plan) {
    plan.validate();
    plan.basis = SpeakerIdentificationBasis::userSelection;
    return plan;
}

}  // namespace

SpeakerIdentificationPlan SpeakerIdentificationPlan::make(
    std::span<const DeviceID> orderedDeviceIDs, SpeakerIdentificationBasis basis) {
    if (orderedDeviceIDs.empty() || orderedDeviceIDs.size() > kMaximumSpeakerCount) {
        fail(Case::invalidSpeakerCount);
    }
    if (hasRepeats(orderedDeviceIDs)) fail(Case::duplicateSpeaker);
    SpeakerIdentificationPlan plan{{}, basis};
    // A single device is handled apart because it is both first and last; the loop below would
    // make it left and leave the plan without a right.
    if (orderedDeviceIDs.size() == 1) {
        plan.assignments.push_back({orderedDeviceIDs.front(), Role::internalStereo});
    } else {
        for (std::size_t i = 0; i < orderedDeviceIDs.size(); ++i) {
            // Two devices become left and right; four become left, two spatial candidates and
            // right.
            const Role role = i == 0                             ? Role::left
                              : i + 1 == orderedDeviceIDs.size() ? Role::right
                                                                 : Role::spatialCandidate;
            plan.assignments.push_back({orderedDeviceIDs[i], role});
        }
    }
    plan.validate();
    return plan;
}

void SpeakerIdentificationPlan::validate() const {
    // Always throws, so the code after each call can rely on the rule just tested: the list is not
    // empty when its front is read.
    const auto refuse = [] { fail(Case::invalidAssignment); };
    const std::size_t count = assignments.size();
    if (count < 1 || count > kMaximumSpeakerCount) refuse();
    if (hasRepeats(devicesOf(assignments))) refuse();
    if (count == 1) {
        if (assignments.front().role != Role::internalStereo) refuse();
        return;
    }
    // At least two assignments remain here, so count - 2 cannot wrap below zero. Three devices
    // need exactly one spatial candidate, two devices none.
    if (countOf(assignments, Role::internalStereo) != 0 || countOf(assignments, Role::left) != 1 ||
        countOf(assignments, Role::right) != 1 ||
        countOf(assignments, Role::spatialCandidate) != count - 2) {
        refuse();
    }
}

std::vector<SpeakerIdentificationAssignment> SpeakerIdentificationPlan::stereoEndpointAssignments()
    const {
    std::vector<SpeakerIdentificationAssignment> endpoints;
    for (const auto& assignment : assignments) {
        if (assignment.role != Role::spatialCandidate) endpoints.push_back(assignment);
    }
    return endpoints;
}

// The first match in list order wins, so asking for the spatial candidate of a four-device plan
// gives only the first of two.
std::optional<SpeakerIdentificationAssignment> SpeakerIdentificationPlan::assignment(
    SpeakerIdentificationRole role) const {
    const auto found = std::find_if(assignments.begin(), assignments.end(),
                                    [&](const auto& a) { return a.role == role; });
    if (found == assignments.end()) return std::nullopt;
    return *found;
}

SpeakerIdentificationPlan SpeakerIdentificationPlan::swappingLeftAndRight() const {
    // This also covers an empty plan, which is returned as it is, without validation.
    if (assignments.size() < 2) return *this;
    return confirmed(swapped(*this));
}

SpeakerIdentificationPlan SpeakerIdentificationPlan::confirmingLeftDevice(
    const DeviceID& deviceID) const {
    if (assignments.size() < 2) return *this;
    const auto found = std::find_if(assignments.begin(), assignments.end(),
                                    [&](const auto& a) { return a.deviceID == deviceID; });
    if (found == assignments.end()) fail(Case::selectedDeviceIsNotStereoEndpoint);
    // Naming the present right device swaps the ends; naming the present left keeps the roles and
    // only confirms them. With A left and B right, choosing B gives A right and B left.
    switch (found->role) {
        case Role::right:
            return confirmed(swapped(*this));
        case Role::left:
            return confirmed(*this);
        case Role::internalStereo:
        case Role::spatialCandidate:
            break;
    }
    fail(Case::selectedDeviceIsNotStereoEndpoint);
}

bool SpeakerIdentificationPlan::isRestorableUserSelection(
    std::span<const DeviceID> deviceIDs) const {
    // The sizes are compared as well as the sets, because sets hide repeats: a plan of A and B
    // would otherwise match the devices A, A, B. Device order does not matter. A repeat inside the
    // plan itself is left to the validation below.
    if (basis != SpeakerIdentificationBasis::userSelection ||
        assignments.size() != deviceIDs.size()) {
        return false;
    }
    const auto planned = devicesOf(assignments);
    if (std::set<DeviceID>(planned.begin(), planned.end()) !=
        std::set<DeviceID>(deviceIDs.begin(), deviceIDs.end())) {
        return false;
    }
    try {
        validate();
    } catch (const SpeakerIdentificationError&) {
        return false;
    }
    return true;
}

std::optional<Bytes> SpeakerIdentificationPlan::storedValue() const {
    if (basis != SpeakerIdentificationBasis::userSelection) return std::nullopt;
    try {
        validate();
    } catch (const SpeakerIdentificationError&) {
        return std::nullopt;
    }
    // Encoding stands outside the try block, so an error raised by it reaches the caller instead
    // of becoming an empty result.
    const std::string text = encodeJsonText(*this);
    return Bytes(text.begin(), text.end());
}

std::optional<SpeakerIdentificationPlan> SpeakerIdentificationPlan::fromStoredValue(
    std::span<const std::uint8_t> value) {
    SpeakerIdentificationPlan plan;
    try {
        plan = decodeJsonText<SpeakerIdentificationPlan>(
            std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
        if (plan.basis != SpeakerIdentificationBasis::userSelection) return std::nullopt;
        // Decoding proves only the shape, so the role rules are checked again before the plan is
        // handed out. Exceptions other than the two caught below pass through to the caller.
        plan.validate();
    } catch (const JsonCodingError&) {
        return std::nullopt;
    } catch (const SpeakerIdentificationError&) {
        return std::nullopt;
    }
    return plan;
}

QUORVEL_JSON_FIELDS(SpeakerIdentificationAssignment, deviceID, role)
QUORVEL_JSON_FIELDS(SpeakerIdentificationPlan, assignments, basis)

}  // namespace quorvel
