#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why a material value was refused. No text of its own: the caller that
// checks a value reports its own. Nothing here throws `invalidTransition`;
// it is kept so the cases match what peers and stored forms know.
enum class MaterialSpeakerSkinErrorCase {
    invalidCurve,
    invalidProfile,
    invalidRoomCondition,
    invalidDeviceAllowance,
    invalidTransition,
};

QUORVEL_ENUM_NAMES(MaterialSpeakerSkinErrorCase, "invalidCurve", "invalidProfile",
                   "invalidRoomCondition", "invalidDeviceAllowance", "invalidTransition");

using MaterialSpeakerSkinError = CaseError<MaterialSpeakerSkinErrorCase>;

}  // namespace quorvel
