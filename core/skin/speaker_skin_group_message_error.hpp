#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why a skin-group payload was refused. No text of its own: the host's
// handler of each payload shows its own refusal.
enum class SpeakerSkinGroupMessageErrorCase {
    invalidBinding,
    invalidParticipantCount,
    invalidTransition
};

QUORVEL_ENUM_NAMES(SpeakerSkinGroupMessageErrorCase, "invalidBinding", "invalidParticipantCount",
                   "invalidTransition");

using SpeakerSkinGroupMessageError = CaseError<SpeakerSkinGroupMessageErrorCase>;

}  // namespace quorvel
