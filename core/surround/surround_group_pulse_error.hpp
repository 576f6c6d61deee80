#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// The one error of every check of the synchronized pulse. No case has a text:
// the host flow that catches it words its own status.
enum class SurroundGroupPulseErrorCase {
    invalidIdentifier,
    invalidParticipantCount,
    duplicateParticipant,
    duplicateChannelRole,
    invalidSessionBinding,
    invalidClockBinding,
    invalidSignal,
    invalidPresentationTime,
    invalidReceipt,
    unexpectedReceiver,
    receiptMismatch,
    invalidTransition,
};

QUORVEL_ENUM_NAMES(SurroundGroupPulseErrorCase, "invalidIdentifier", "invalidParticipantCount",
                   "duplicateParticipant", "duplicateChannelRole", "invalidSessionBinding",
                   "invalidClockBinding", "invalidSignal", "invalidPresentationTime",
                   "invalidReceipt", "unexpectedReceiver", "receiptMismatch", "invalidTransition");

using SurroundGroupPulseError = CaseError<SurroundGroupPulseErrorCase>;

}  // namespace quorvel
