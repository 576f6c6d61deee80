#pragma once

#include <string_view>

#include "core/support/enum_names.hpp"

namespace quorvel {

// Whether a receiver's speakers are the four-zone layout of the iPad Pro
// models or anything else.
enum class SpeakerSkinDeviceProfile { iPadProFourZone, generic };

QUORVEL_ENUM_NAMES(SpeakerSkinDeviceProfile, "iPadProFourZone", "generic");

namespace SpeakerSkinDeviceProfileClassifier {

// iPadProFourZone only when allowed and the model identifier is one of the
// listed iPad Pro models, compared exactly; generic otherwise.
SpeakerSkinDeviceProfile profile(std::string_view modelIdentifier, bool allowsFourZone);

}  // namespace SpeakerSkinDeviceProfileClassifier

}  // namespace quorvel
