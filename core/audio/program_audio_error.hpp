#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// The one error enumeration of the program-audio core: packet parsing and
// sealing, the packet protector and every payload check (which all report
// `invalidConfiguration`). No user-facing text: callers show their own.
enum class ProgramAudioErrorCase {
    packetTooSmall,
    invalidMagic,
    unsupportedVersion,
    invalidFlags,
    invalidStreamID,
    invalidSequence,
    invalidPresentationTime,
    invalidFormat,
    invalidFrameCount,
    invalidPayloadLength,
    invalidAuthenticationTag,
    invalidSessionToken,
    invalidConfiguration,
    authenticationFailed,
    sequenceExhausted,
};

QUORVEL_ENUM_NAMES(ProgramAudioErrorCase, "packetTooSmall", "invalidMagic", "unsupportedVersion",
                   "invalidFlags", "invalidStreamID", "invalidSequence", "invalidPresentationTime",
                   "invalidFormat", "invalidFrameCount", "invalidPayloadLength",
                   "invalidAuthenticationTag", "invalidSessionToken", "invalidConfiguration",
                   "authenticationFailed", "sequenceExhausted");

using ProgramAudioError = CaseError<ProgramAudioErrorCase>;

}  // namespace quorvel
