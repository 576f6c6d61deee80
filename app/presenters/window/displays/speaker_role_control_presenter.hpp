#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct ConnectedDisplaySummary;
struct ControlCenterNodeSummary;
struct HostWindowSnapshot;

// The speaker-role control of one display: the button that adds the
// speaker to the running connection, the one that prepares a failed
// speaker channel again, the progress row while the channel is prepared,
// or nothing.
struct SpeakerRoleControlPresentation {
    enum class Kind { none, add, retry, preparing };
    Kind kind = Kind::none;
    ButtonPresentation button;
    std::string preparingText;

    bool operator==(const SpeakerRoleControlPresentation&) const = default;
};

// `node` is the display's control-center node, if it has one;
// `identifierPrefix` names where the control sits ("control-center" on the
// display cards, "connected-display" on the fine-tuning page). Pure.
SpeakerRoleControlPresentation presentSpeakerRoleControl(const HostWindowSnapshot& snapshot,
                                                         const ConnectedDisplaySummary& display,
                                                         const ControlCenterNodeSummary* node,
                                                         std::string_view identifierPrefix);

}  // namespace quorvel
