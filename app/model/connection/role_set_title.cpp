/*
 * Maps role sets and session presets to fixed Korean titles, without any state.
 */
#include "app/model/connection/role_set_title.hpp"

namespace quorvel {

// Whole sets are compared, so the order of the tests does not matter, and a set that merely
// contains display falls through to the general text.
std::string roleSetTitle(DeviceSessionRoles roles) {
    if (roles == DeviceSessionRoles::displayAndAudio) return "화면과 오디오";
    if (roles == DeviceSessionRoles::display) return "화면 전용";
    if (roles == DeviceSessionRoles::audio) return "오디오 전용";
    if (roles == DeviceSessionRoles::calibrationSensor) return "전용 iPhone 보정 센서";
    if (roles == DeviceSessionRoles::inputController) return "지원 종료된 입력 연결";
    return "선택한 역할";
}

std::string_view hostTitle(DeviceSessionPreset preset) {
    switch (preset) {
        case DeviceSessionPreset::displayAndAudio:
            return "확장 화면 + 스피커";
        case DeviceSessionPreset::displayOnly:
            return "확장 화면만";
        case DeviceSessionPreset::audioOnly:
            return "스피커만 사용";
        case DeviceSessionPreset::calibrationSensor:
            return "iPhone 보정 센서";
        case DeviceSessionPreset::inputController:
            return "지원 종료됨";
    }
    // Reached only by a value that matches none of the cases above.
    return "";
}

}  // namespace quorvel
