#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why an operation on a display layout was refused. The cases carry no
// wording of their own: the layout orchestration shows its own notice.
enum class DisplayLayoutErrorCase {
    unknownAnchor,
    unknownDisplay,
    duplicateDisplay,
    duplicateSystemDisplay,
    tooManyReceivers,
    primaryDisplayCannotBeRemoved,
    invalidDisplaySize,
    overlappingDisplays,
};
QUORVEL_ENUM_NAMES(DisplayLayoutErrorCase, "unknownAnchor", "unknownDisplay", "duplicateDisplay",
                   "duplicateSystemDisplay", "tooManyReceivers", "primaryDisplayCannotBeRemoved",
                   "invalidDisplaySize", "overlappingDisplays");

using DisplayLayoutError = CaseError<DisplayLayoutErrorCase>;

}  // namespace quorvel
