#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why a video packet, header, frame or packet key was refused. Has no
// user-facing text: a receiver counts these, it does not show them.
enum class VideoPacketErrorCase {
    packetTooSmall,
    invalidMagic,
    unsupportedVersion,
    invalidFlags,
    invalidPacketCount,
    invalidPacketIndex,
    invalidPayloadLength,
    invalidPresentationTime,
    invalidFECMetadata,
    frameTooLarge,
    inconsistentFrameMetadata,
    conflictingDuplicatePacket,
    invalidAuthenticationTag,
    invalidSessionToken,
};
QUORVEL_ENUM_NAMES(VideoPacketErrorCase, "packetTooSmall", "invalidMagic", "unsupportedVersion",
                   "invalidFlags", "invalidPacketCount", "invalidPacketIndex",
                   "invalidPayloadLength", "invalidPresentationTime", "invalidFECMetadata",
                   "frameTooLarge", "inconsistentFrameMetadata", "conflictingDuplicatePacket",
                   "invalidAuthenticationTag", "invalidSessionToken");

using VideoPacketError = CaseError<VideoPacketErrorCase>;

}  // namespace quorvel
