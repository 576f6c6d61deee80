/*
 * Picks the skin profile for a model: the verified assets are searched first, and a built-in
 * prototype is the optional fallback. `profile` returns its own copy, while `referencePrototype`
 * hands out a reference to one shared object.
 */
#include "core/skin/transparent_internal_skin_asset_catalog.hpp"

namespace quorvel::TransparentInternalSkinAssetCatalog {

std::span<const InternalSkinAssetProfile> verifiedModelAssets() {
    return {};
}

const InternalSkinAssetProfile& referencePrototype() {
    using enum InternalSkinSpeakerPosition;
    using enum InternalSkinSpeakerChannel;
    // Each opening sits 0.014 in from its side edge (0.926 + 0.06 = 0.986).
    auto mask = [](InternalSkinSpeakerPosition position, InternalSkinSpeakerChannel channel,
                   double x, double y) {
        // The last two numbers are the opening's width and height, so the bottom openings end at
        // 0.76 + 0.184 = 0.944.
        return InternalSkinSpeakerMask{position, channel, {x, y, 0.06, 0.184}, 1.0, 1.0, 1.0};
    };
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const InternalSkinAssetProfile prototype{
        "InternalSkinReferencePrototype",
        {},
        1280,
        960,
        InternalSkinReferenceOrientation::landscapeCameraEdgeUp,
        {mask(topLeft, left, 0.014, 0.065), mask(topRight, right, 0.926, 0.065),
         mask(bottomLeft, left, 0.014, 0.76), mask(bottomRight, right, 0.926, 0.76)},
        InternalSkinAssetEvidence::referencePrototype,
    };
    return prototype;
}

std::optional<InternalSkinAssetProfile> profile(std::string_view modelIdentifier, bool isEnabled,
                                                bool allowsReferencePrototype) {
    if (!isEnabled) return std::nullopt;
    for (const InternalSkinAssetProfile& asset : verifiedModelAssets()) {
        if (asset.supports(modelIdentifier)) return asset;
    }
    // Reached only after the search, so the prototype never displaces a verified asset.
    if (allowsReferencePrototype) return referencePrototype();
    return std::nullopt;
}

}  // namespace quorvel::TransparentInternalSkinAssetCatalog
