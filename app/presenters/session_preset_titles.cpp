/*
 * Maps session presets to the texts and symbol names shown for them, and turns a stored case name
 * back into a preset. The membership test on quickPresets decides which stored names are accepted.
 */
#include "app/presenters/session_preset_titles.hpp"

#include <algorithm>

namespace quorvel::SessionPresetTitles {

DeviceSessionPreset selectedQuickPreset(std::string_view storedRawValue) {
    auto preset = caseFromName<DeviceSessionPreset>(storedRawValue);
    // A name can parse and still be refused: "calibrationSensor" is a case of the enum but not in
    // quickPresets, so it falls through to displayAndAudio.
    if (preset && isQuickPreset(*preset)) return *preset;
    return DeviceSessionPreset::displayAndAudio;
}

bool isQuickPreset(DeviceSessionPreset preset) {
    return std::find(quickPresets.begin(), quickPresets.end(), preset) != quickPresets.end();
}

std::string_view quickTitle(DeviceSessionPreset preset) {
    switch (preset) {
        case DeviceSessionPreset::displayAndAudio:
            return "확장 화면 + 스피커";
        case DeviceSessionPreset::displayOnly:
            return "모니터만";
        case DeviceSessionPreset::audioOnly:
            return "스피커만";
        case DeviceSessionPreset::calibrationSensor:
            return "보정";
        case DeviceSessionPreset::inputController:
            return "지원 종료";
    }
    // Reached just for a value outside the enum's listed cases. Without a default label, compilers
    // can warn when a new case has no title.
    return {};
}

std::string_view presetSymbol(DeviceSessionPreset preset) {
    switch (preset) {
        case DeviceSessionPreset::displayAndAudio:
            return "rectangle.on.rectangle.angled";
        case DeviceSessionPreset::displayOnly:
            return "rectangle.on.rectangle";
        case DeviceSessionPreset::audioOnly:
            return "speaker.wave.2.fill";
        case DeviceSessionPreset::calibrationSensor:
            return "iphone.gen3.radiowaves.left.and.right";
        case DeviceSessionPreset::inputController:
            return "rectangle.and.hand.point.up.left.fill";
    }
    return {};
}

}  // namespace quorvel::SessionPresetTitles
