#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/support/bytes.hpp"
#include "core/support/case_error.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// What the device order of an identification plan rests on. Only
// `userSelection` counts as confirmed.
enum class SpeakerIdentificationBasis {
    logicalDisplayLayout,
    cameraCalibration,
    stableDeviceOrder,
    userSelection,
};

QUORVEL_ENUM_NAMES(SpeakerIdentificationBasis, "logicalDisplayLayout", "cameraCalibration",
                   "stableDeviceOrder", "userSelection");

// internalStereo: the plan's only device plays both channels on its own
// speakers; spatialCandidate: a device between the two ends.
enum class SpeakerIdentificationRole { internalStereo, left, right, spatialCandidate };

QUORVEL_ENUM_NAMES(SpeakerIdentificationRole, "internalStereo", "left", "right",
                   "spatialCandidate");

// No case has a text: the host words its own status.
enum class SpeakerIdentificationErrorCase {
    invalidSpeakerCount,
    duplicateSpeaker,
    invalidAssignment,
    selectedDeviceIsNotStereoEndpoint,
};

QUORVEL_ENUM_NAMES(SpeakerIdentificationErrorCase, "invalidSpeakerCount", "duplicateSpeaker",
                   "invalidAssignment", "selectedDeviceIsNotStereoEndpoint");

using SpeakerIdentificationError = CaseError<SpeakerIdentificationErrorCase>;

struct SpeakerIdentificationAssignment {
    DeviceID deviceID;
    SpeakerIdentificationRole role = SpeakerIdentificationRole::spatialCandidate;

    bool operator==(const SpeakerIdentificationAssignment&) const = default;
};

// Which of one to four speaker receivers is the left and which the right end
// of the stereo pair (or that a single device plays both), and on what basis.
// Persisted once the user confirmed it; never sent to a receiver. Pure value.
struct SpeakerIdentificationPlan {
    // The settings key of the confirmed plan's stored JSON (a data value).
    static constexpr std::string_view storageKey =
        "Quorvel.Host.ConfirmedSpeakerIdentificationPlan.v1";

    std::vector<SpeakerIdentificationAssignment>
        assignments;  // in the device order it was made from
    SpeakerIdentificationBasis basis = SpeakerIdentificationBasis::stableDeviceOrder;

    // First device left, last right, those between spatial candidates; a
    // single device internalStereo. Throws invalidSpeakerCount (not 1 to 4,
    // tested first), duplicateSpeaker, invalidAssignment.
    static SpeakerIdentificationPlan make(std::span<const DeviceID> orderedDeviceIDs,
                                          SpeakerIdentificationBasis basis);

    // Throws invalidAssignment unless: 1 to 4 assignments, no device twice,
    // one assignment internalStereo, or else exactly one left, one right and
    // spatial candidates for the rest.
    void validate() const;

    bool hasMultipleAssignments() const { return assignments.size() > 1; }
    // The devices that play the identification tones: the internalStereo one,
    // or the left and right ones, in plan order.
    std::vector<SpeakerIdentificationAssignment> stereoEndpointAssignments() const;
    std::optional<SpeakerIdentificationAssignment> assignment(SpeakerIdentificationRole role) const;

    // Both return a confirmed plan (basis userSelection) after validating it,
    // except that a one-device plan comes back unchanged, basis included.
    SpeakerIdentificationPlan swappingLeftAndRight() const;
    // Throws selectedDeviceIsNotStereoEndpoint for a device outside the plan
    // or between its ends, or invalidAssignment.
    SpeakerIdentificationPlan confirmingLeftDevice(const DeviceID& deviceID) const;

    // Whether this stored plan fits exactly the devices connected now.
    bool isRestorableUserSelection(std::span<const DeviceID> deviceIDs) const;

    // The compact JSON to store, or nothing for a plan that is not a valid
    // user selection (such a plan is never stored).
    std::optional<Bytes> storedValue() const;
    // The stored plan, or nothing when the value does not decode, is not a
    // user selection or fails validation: a damaged value is no plan at all.
    static std::optional<SpeakerIdentificationPlan> fromStoredValue(
        std::span<const std::uint8_t> value);

    bool operator==(const SpeakerIdentificationPlan&) const = default;
};

QUORVEL_JSON_DECLARE(SpeakerIdentificationAssignment);
QUORVEL_JSON_DECLARE(SpeakerIdentificationPlan);

}  // namespace quorvel
