#pragma once

#include <string_view>

#include "app/model/layout/speaker_display_placement_outcome.hpp"
#include "core/protocol/speaker_identification_display_placement_policy.hpp"

namespace quorvel {

// The end of the status line after a confirmed pair's displays were to
// move: what the policy refused, or what became of the move. Pure.
struct SpeakerDisplayPlacementTexts {
    static std::string_view suffix(const SpeakerDisplayPlacementRejectionReason& reason);
    static std::string_view suffix(SpeakerDisplayPlacementOutcome outcome);
};

}  // namespace quorvel
