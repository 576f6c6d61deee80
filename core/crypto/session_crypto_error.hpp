#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Failure of a channel cipher or of reading a binary envelope. It has no
// user-facing text: callers that show something map it to their own words.
enum class SessionCryptoErrorCase {
    malformedEnvelope,
    replayedSequence,
    sequenceGap,
    sequenceExhausted,
    authenticationFailed,
};
QUORVEL_ENUM_NAMES(SessionCryptoErrorCase, "malformedEnvelope", "replayedSequence", "sequenceGap",
                   "sequenceExhausted", "authenticationFailed");

using SessionCryptoError = CaseError<SessionCryptoErrorCase>;

}  // namespace quorvel
