#include "app/presenters/session_preset_titles.hpp"

#include <algorithm>

namespace quorvel::SessionPresetTitles {

DeviceSessionPreset selectedQuickPreset(std::string_view storedRawValue) {
    auto preset = caseFromName<DeviceSessionPreset>(storedRawValue);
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
    return {};
}

std::string_view hostDetail(DeviceSessionPreset preset) {
    switch (preset) {
        case DeviceSessionPreset::displayAndAudio:
            return "Mac 확장 화면과 독립 스피커를 모두 사용합니다.";
        case DeviceSessionPreset::displayOnly:
            return "영상과 입력만 준비하고 오디오 리소스는 만들지 않습니다.";
        case DeviceSessionPreset::audioOnly:
            return "검은 확장 화면을 만들지 않고 스피커 연결만 준비합니다.";
        case DeviceSessionPreset::calibrationSensor:
            return "화면·스피커 슬롯을 쓰지 않고 iPhone 카메라와 내장 마이크만 준비합니다.";
        case DeviceSessionPreset::inputController:
            return "현재 제품에서 지원하지 않는 이전 연결 방식입니다.";
    }
    return {};
}

std::string_view nodeActiveRolesTitle(DeviceSessionRoles activeRoles) {
    if (activeRoles == DeviceSessionRoles::calibrationSensor) return "iPhone 보정 센서";
    if (activeRoles.contains(DeviceSessionRoles::display)) {
        return activeRoles.contains(DeviceSessionRoles::audio) ? "확장 화면 + 스피커"
                                                               : "확장 화면만";
    }
    if (activeRoles.contains(DeviceSessionRoles::audio)) return "스피커만";
    return "역할 준비 중";
}

std::string_view nodeSessionPhaseTitle(DeviceSessionConnectionPhase phase) {
    switch (phase) {
        case DeviceSessionConnectionPhase::authenticated:
            return "인증 완료";
        case DeviceSessionConnectionPhase::configuring:
            return "역할별 통로 준비 중";
        case DeviceSessionConnectionPhase::ready:
            return "사용 준비 완료";
        case DeviceSessionConnectionPhase::degraded:
            return "일부 역할만 사용 가능";
        case DeviceSessionConnectionPhase::reconnecting:
            return "자동 재연결 중";
        case DeviceSessionConnectionPhase::stopping:
            return "안전하게 종료 중";
        case DeviceSessionConnectionPhase::stopped:
            return "연결 종료";
        case DeviceSessionConnectionPhase::failed:
            return "연결 실패";
    }
    return {};
}

}  // namespace quorvel::SessionPresetTitles
