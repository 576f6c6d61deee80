#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why an internal-skin image asset was refused. No text of its own.
enum class InternalSkinAssetErrorCase {
    invalidAssetName,
    invalidModelIdentifier,
    invalidReferenceSize,
    invalidNormalizedRect,
    invalidSpeakerMask,
    duplicateSpeakerPosition,
    missingSpeakerMask,
};

QUORVEL_ENUM_NAMES(InternalSkinAssetErrorCase, "invalidAssetName", "invalidModelIdentifier",
                   "invalidReferenceSize", "invalidNormalizedRect", "invalidSpeakerMask",
                   "duplicateSpeakerPosition", "missingSpeakerMask");

using InternalSkinAssetError = CaseError<InternalSkinAssetErrorCase>;

}  // namespace quorvel
