#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/surround_channel_role.hpp"

namespace quorvel {

struct SurroundOutputNode;

// One output's place in a group: its channel, gain and trims.
struct SurroundSpeakerAssignment {
    Uuid id;
    Uuid outputNodeID;  // the `id` of the output it configures
    SurroundChannelRole channelRole = SurroundChannelRole::frontLeft;
    float gain = 1.0f;  // linear, 0 to 1
    double delayTrimMilliseconds = 0;
    std::optional<double> distanceFromListenerMeters;  // absent when neither measured nor entered
    bool isMuted = false;
    bool isEnabled = true;

    // One assignment per (output, role) pair in order, up to the shorter list:
    // full gain, no trim, no distance, unmuted and enabled. Each takes its
    // identifier from `makeIdentifier`, in output order.
    static std::vector<SurroundSpeakerAssignment> defaultAssignments(
        std::span<const SurroundOutputNode> outputs,
        std::span<const SurroundChannelRole> channelRoles,
        const std::function<Uuid()>& makeIdentifier = Uuid::random);

    bool operator==(const SurroundSpeakerAssignment&) const = default;
};

QUORVEL_JSON_DECLARE(SurroundSpeakerAssignment);

}  // namespace quorvel
