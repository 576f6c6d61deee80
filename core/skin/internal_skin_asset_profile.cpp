/*
 * Validates the description of a skin image and answers which models it supports. Validation runs
 * from the profile down to each speaker mask and its rectangle, and the first broken rule throws
 * its own error case, so the order of the checks decides which error a caller sees. Nothing is
 * repaired or changed on the way. `supports` only searches the identifier list and does not
 * validate first.
 */
#include "core/skin/internal_skin_asset_profile.hpp"

#include <algorithm>
#include <cmath>

#include "core/skin/internal_skin_asset_error.hpp"
#include "core/support/json_fields.hpp"
#include "core/support/unicode_text.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(InternalSkinNormalizedRect, x, y, width, height)
QUORVEL_JSON_FIELDS(InternalSkinSpeakerMask, position, channel, normalizedRect, bassResponse,
                    midResponse, highResponse)
QUORVEL_JSON_FIELDS(InternalSkinAssetProfile, assetName, supportedModelIdentifiers,
                    referencePixelWidth, referencePixelHeight, referenceOrientation, speakerMasks,
                    evidence)

namespace {

void require(bool holds, InternalSkinAssetErrorCase failure) {
    if (!holds) throw InternalSkinAssetError(failure);
}

bool isBlank(std::string_view text) {
    return trimmingWhitespacesAndNewlines(text).empty();
}

}  // namespace

void InternalSkinNormalizedRect::validate() const {
    // An image edge drawn in floating point may land a hair past 1.
    constexpr double edge = 1.000001;
    // The rectangle is in fractions of the image: x 0.7 with width 0.3 reaches the right edge and
    // passes, while width 0.31 fails. A width or height of zero is refused too.
    const bool finite =
        std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
    require(finite && x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= edge &&
                y + height <= edge,
            InternalSkinAssetErrorCase::invalidNormalizedRect);
}

void InternalSkinSpeakerMask::validate() const {
    normalizedRect.validate();
    const double responses[] = {bassResponse, midResponse, highResponse};
    // A NaN response fails both comparisons and is refused as out of range.
    const bool inRange = std::all_of(std::begin(responses), std::end(responses),
                                     [](double r) { return r >= 0 && r <= 1; });
    // At least one band must be above zero: 0, 0, 0 is in range but refused, while 0, 0.2, 0
    // passes.
    const bool responds =
        std::any_of(std::begin(responses), std::end(responses), [](double r) { return r > 0; });
    require(inRange && responds, InternalSkinAssetErrorCase::invalidSpeakerMask);
}

void InternalSkinAssetProfile::validate() const {
    using enum InternalSkinAssetErrorCase;
    require(!isBlank(assetName), invalidAssetName);
    require(referencePixelWidth >= 1 && referencePixelHeight >= 1, invalidReferenceSize);
    // An empty list passes, since there is no blank entry in it; `supports` then answers false for
    // every model.
    require(std::none_of(supportedModelIdentifiers.begin(), supportedModelIdentifiers.end(),
                         [](const std::string& identifier) { return isBlank(identifier); }),
            invalidModelIdentifier);
    require(!speakerMasks.empty(), missingSpeakerMask);
    for (std::size_t i = 0; i < speakerMasks.size(); ++i) {
        // Comes before the duplicate check, so a mask that is both malformed and a repeat reports
        // the malformation.
        speakerMasks[i].validate();
        const auto earlier = speakerMasks.begin() + static_cast<std::ptrdiff_t>(i);
        // Looks only at the masks before this one, so a mask is not compared with itself. With
        // positions A, B, A the third mask throws, at i = 2.
        require(std::none_of(speakerMasks.begin(), earlier,
                             [&](const InternalSkinSpeakerMask& mask) {
                                 return mask.position == speakerMasks[i].position;
                             }),
                duplicateSpeakerPosition);
    }
}

bool InternalSkinAssetProfile::supports(std::string_view modelIdentifier) const {
    // The whole identifier must match exactly, including case and any surrounding spaces:
    // validation refuses blank identifiers but does not trim the others.
    return std::find(supportedModelIdentifiers.begin(), supportedModelIdentifiers.end(),
                     modelIdentifier) != supportedModelIdentifiers.end();
}

}  // namespace quorvel
