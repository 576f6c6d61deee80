#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// The description of an image of a device's insides for the internal skin:
// its reference size and orientation, the models it was checked for, and one
// mask per speaker opening with the channel that drives it and how strongly
// it follows the bass, mid and high bands. Decoding keeps what it reads;
// `validate()` judges it. Plain values; any thread.

enum class InternalSkinAssetEvidence { verifiedModelAsset, referencePrototype };

QUORVEL_ENUM_NAMES(InternalSkinAssetEvidence, "verifiedModelAsset", "referencePrototype");

enum class InternalSkinSpeakerChannel { left, right };

QUORVEL_ENUM_NAMES(InternalSkinSpeakerChannel, "left", "right");

enum class InternalSkinSpeakerPosition { topLeft, topRight, bottomLeft, bottomRight };

QUORVEL_ENUM_NAMES(InternalSkinSpeakerPosition, "topLeft", "topRight", "bottomLeft", "bottomRight");

// Landscape, camera edge up: the only way a reference image is drawn.
enum class InternalSkinReferenceOrientation { landscapeCameraEdgeUp };

QUORVEL_ENUM_NAMES(InternalSkinReferenceOrientation, "landscapeCameraEdgeUp");

// Fractions of the image's width and height from its top-left corner, y
// growing downward.
struct InternalSkinNormalizedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // Throws InternalSkinAssetError(invalidNormalizedRect) unless all four
    // are finite, the origin is not negative, the size is positive and the
    // rectangle ends within a millionth past the image's edges.
    void validate() const;

    bool operator==(const InternalSkinNormalizedRect&) const = default;
};

struct InternalSkinSpeakerMask {
    InternalSkinSpeakerPosition position = InternalSkinSpeakerPosition::topLeft;
    InternalSkinSpeakerChannel channel = InternalSkinSpeakerChannel::left;
    InternalSkinNormalizedRect normalizedRect;
    double bassResponse = 0;
    double midResponse = 0;
    double highResponse = 0;

    // The rectangle's check, then invalidSpeakerMask unless the three
    // responses are finite within 0...1 and one of them is above 0.
    void validate() const;

    bool operator==(const InternalSkinSpeakerMask&) const = default;
};

struct InternalSkinAssetProfile {
    std::string assetName;
    std::vector<std::string> supportedModelIdentifiers;
    std::int64_t referencePixelWidth = 0;
    std::int64_t referencePixelHeight = 0;
    InternalSkinReferenceOrientation referenceOrientation =
        InternalSkinReferenceOrientation::landscapeCameraEdgeUp;
    // One per speaker, in display order.
    std::vector<InternalSkinSpeakerMask> speakerMasks;
    InternalSkinAssetEvidence evidence = InternalSkinAssetEvidence::referencePrototype;

    // In order: a name that is not blank (Unicode white space and line
    // breaks trimmed), a size of at least 1 × 1, no blank model identifier,
    // at least one mask, then each mask's own check and a position no earlier
    // mask took. Nothing demands all four corners or both channels.
    void validate() const;
    bool supports(std::string_view modelIdentifier) const;
    bool isModelVerified() const {
        return evidence == InternalSkinAssetEvidence::verifiedModelAsset &&
               !supportedModelIdentifiers.empty();
    }
    double referenceAspectRatio() const {
        return static_cast<double>(referencePixelWidth) / static_cast<double>(referencePixelHeight);
    }

    bool operator==(const InternalSkinAssetProfile&) const = default;
};

QUORVEL_JSON_DECLARE(InternalSkinNormalizedRect);
QUORVEL_JSON_DECLARE(InternalSkinSpeakerMask);
QUORVEL_JSON_DECLARE(InternalSkinAssetProfile);

}  // namespace quorvel
