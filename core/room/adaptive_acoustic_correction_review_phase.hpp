#pragma once

#include "core/support/enum_names.hpp"

namespace quorvel {

// Where the review of a room-correction proposal stands: nothing presented,
// waiting for the user's approval, approved, rejected, or dropped because the
// speaker, its placement or its output route changed.
enum class AdaptiveAcousticCorrectionReviewPhase {
    idle,
    awaitingUserApproval,
    authorized,
    rejected,
    invalidated
};
QUORVEL_ENUM_NAMES(AdaptiveAcousticCorrectionReviewPhase, "idle", "awaitingUserApproval",
                   "authorized", "rejected", "invalidated");

}  // namespace quorvel
