#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/skin/internal_skin_asset_profile.hpp"

namespace quorvel::TransparentInternalSkinAssetCatalog {

// The assets checked for particular models, searched in order. None yet.
std::span<const InternalSkinAssetProfile> verifiedModelAssets();
// A generic stand-in with a speaker in each corner, for any model without a
// verified asset.
const InternalSkinAssetProfile& referencePrototype();

// The first verified asset for the model; else the prototype when allowed;
// nothing while the skin is disabled.
std::optional<InternalSkinAssetProfile> profile(std::string_view modelIdentifier, bool isEnabled,
                                                bool allowsReferencePrototype);

}  // namespace quorvel::TransparentInternalSkinAssetCatalog
