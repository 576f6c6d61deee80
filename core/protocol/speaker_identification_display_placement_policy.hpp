#pragma once

#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/display/display_layout.hpp"
#include "core/protocol/device_session_roles.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/surround/speaker_identification_plan.hpp"

namespace quorvel {

enum class SpeakerIdentificationResultState { pendingOrTesting, explicitlyConfirmedByUser };

QUORVEL_ENUM_NAMES(SpeakerIdentificationResultState, "pendingOrTesting",
                   "explicitlyConfirmedByUser");

// How a display's current placement came about. `unknown` is protected like
// a camera-calibrated placement.
enum class SpeakerDisplayPlacementProtection {
    automatic,
    userCustomized,
    cameraCalibrated,
    unknown
};

QUORVEL_ENUM_NAMES(SpeakerDisplayPlacementProtection, "automatic", "userCustomized",
                   "cameraCalibrated", "unknown");

enum class SpeakerDisplayPlacementOverwritePolicy {
    preserveProtectedPlacement,
    replaceCustomAfterExplicitApproval,
    replaceAllProtectedAfterExplicitApproval,
};

QUORVEL_ENUM_NAMES(SpeakerDisplayPlacementOverwritePolicy, "preserveProtectedPlacement",
                   "replaceCustomAfterExplicitApproval",
                   "replaceAllProtectedAfterExplicitApproval");

// One connected display row: its device, its session's roles and how its
// placement came about.
struct SpeakerDisplayEndpointState {
    DeviceID deviceID;
    DeviceSessionRoles activeRoles;
    DeviceSessionRoles readyRoles;
    SpeakerDisplayPlacementProtection placementProtection =
        SpeakerDisplayPlacementProtection::automatic;

    bool operator==(const SpeakerDisplayEndpointState&) const = default;
};

struct SpeakerDisplayProtectedPlacement {
    DeviceID deviceID;
    SpeakerDisplayPlacementProtection protection = SpeakerDisplayPlacementProtection::unknown;

    bool operator==(const SpeakerDisplayProtectedPlacement&) const = default;
};

struct SpeakerDisplayPlacementAssignment {
    DeviceID deviceID;
    DisplayEdge edge = DisplayEdge::left;

    bool operator==(const SpeakerDisplayPlacementAssignment&) const = default;
};

struct SpeakerDisplayPlacementProposal {
    std::vector<SpeakerDisplayPlacementAssignment> assignments;  // left end, then right end
    std::vector<SpeakerDisplayProtectedPlacement> protectedPlacementsBeingReplaced;

    // An `unknown` placement being replaced does not count.
    bool replacesCameraCalibratedPlacement() const;
    std::optional<DisplayEdge> edge(const DeviceID& deviceID) const;

    bool operator==(const SpeakerDisplayPlacementProposal&) const = default;
};

struct SpeakerDisplayPlacementRejectionReason {
    struct NotExplicitlyConfirmedByUser {
        bool operator==(const NotExplicitlyConfirmedByUser&) const = default;
    };
    struct InvalidIdentificationPlan {
        bool operator==(const InvalidIdentificationPlan&) const = default;
    };
    struct IdentificationBasisIsNotUserSelection {
        bool operator==(const IdentificationBasisIsNotUserSelection&) const = default;
    };
    struct MissingStereoEndpoints {
        bool operator==(const MissingStereoEndpoints&) const = default;
    };
    struct DuplicateEndpointState {
        DeviceID deviceID;
        bool operator==(const DuplicateEndpointState&) const = default;
    };
    struct MissingEndpointState {
        DeviceID deviceID;
        bool operator==(const MissingEndpointState&) const = default;
    };
    struct DisplayReceiverRoleInactive {
        DeviceID deviceID;
        bool operator==(const DisplayReceiverRoleInactive&) const = default;
    };
    struct DisplayReceiverRoleNotReady {
        DeviceID deviceID;
        bool operator==(const DisplayReceiverRoleNotReady&) const = default;
    };
    struct ProtectedPlacements {
        std::vector<SpeakerDisplayProtectedPlacement> placements;  // the blocked ones, in order
        bool operator==(const ProtectedPlacements&) const = default;
    };

    std::variant<NotExplicitlyConfirmedByUser, InvalidIdentificationPlan,
                 IdentificationBasisIsNotUserSelection, MissingStereoEndpoints,
                 DuplicateEndpointState, MissingEndpointState, DisplayReceiverRoleInactive,
                 DisplayReceiverRoleNotReady, ProtectedPlacements>
        value;

    bool operator==(const SpeakerDisplayPlacementRejectionReason&) const = default;
};

struct SpeakerDisplayPlacementDecision {
    struct Apply {
        SpeakerDisplayPlacementProposal proposal;
        bool operator==(const Apply&) const = default;
    };
    struct Reject {
        SpeakerDisplayPlacementRejectionReason reason;
        bool operator==(const Reject&) const = default;
    };

    std::variant<Apply, Reject> value;

    bool operator==(const SpeakerDisplayPlacementDecision&) const = default;
};

// Whether the displays of a confirmed plan's left and right devices may move
// to the left and right edges of the Mac's main display. Placements the user
// arranged or camera calibration produced are replaced only under a policy the
// user approved. Decides, never moves; never throws. Only the first failing
// test is reported.
struct SpeakerIdentificationDisplayPlacementPolicy {
    static SpeakerDisplayPlacementDecision decide(
        const SpeakerIdentificationPlan& plan, SpeakerIdentificationResultState resultState,
        std::span<const SpeakerDisplayEndpointState> endpointStates,
        SpeakerDisplayPlacementOverwritePolicy overwritePolicy);
};

}  // namespace quorvel
