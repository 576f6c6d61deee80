/*
 * Sorts a model identifier into one of two speaker layouts by looking it up in a fixed table,
 * unless the flag has already ruled out the four-zone answer.
 */
#include "core/skin/speaker_skin_device_profile.hpp"

#include <set>
#include <string>

namespace quorvel::SpeakerSkinDeviceProfileClassifier {

SpeakerSkinDeviceProfile profile(std::string_view modelIdentifier, bool allowsFourZone) {
    if (!allowsFourZone) return SpeakerSkinDeviceProfile::generic;
    // Built once, on the first call that gets past the flag. The transparent std::less<> lets
    // contains compare the string_view directly, without making a std::string.
    static const std::set<std::string, std::less<>> fourZoneModels{
        "iPad6,3",  "iPad6,4",  "iPad6,7",   "iPad6,8",   "iPad7,1",  "iPad7,2",
        "iPad7,3",  "iPad7,4",  "iPad8,1",   "iPad8,2",   "iPad8,3",  "iPad8,4",
        "iPad8,5",  "iPad8,6",  "iPad8,7",   "iPad8,8",   "iPad8,9",  "iPad8,10",
        "iPad8,11", "iPad8,12", "iPad13,4",  "iPad13,5",  "iPad13,6", "iPad13,7",
        "iPad13,8", "iPad13,9", "iPad13,10", "iPad13,11", "iPad14,3", "iPad14,4",
        "iPad14,5", "iPad14,6", "iPad16,3",  "iPad16,4",  "iPad16,5", "iPad16,6",
    };
    return fourZoneModels.contains(modelIdentifier) ? SpeakerSkinDeviceProfile::iPadProFourZone
                                                    : SpeakerSkinDeviceProfile::generic;
}

}  // namespace quorvel::SpeakerSkinDeviceProfileClassifier
