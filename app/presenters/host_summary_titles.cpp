/*
 * Turns session and display enums, role sets and published host state into the Korean labels and
 * yes/no answers that views show. Session rows and control-center nodes share one phase table but
 * word the two end states differently, and they read role sets by different rules. The returned
 * views point at string literals, so a caller may keep them without owning a copy.
 */
#include "app/presenters/host_summary_titles.hpp"

#include "app/model/summaries/host_summaries.hpp"

namespace quorvel {
namespace {

// Holds only the phases both callers word alike. `stopped` and `failed` fall to the empty default,
// so a caller has to handle those two before it asks here.
std::string_view commonPhaseTitle(DeviceSessionConnectionPhase phase) {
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
        default:
            return "";
    }
}

}  // namespace

std::string_view title(DisplayPresentationMode mode) {
    switch (mode) {
        case DisplayPresentationMode::extended:
            return "화면 확장";
        case DisplayPresentationMode::mirrored:
            return "화면 미러링";
    }
    // Reached only by a value outside the enumerators. With no `default` in the switch, the
    // compiler can warn when a new mode lacks a title.
    return "";
}

std::string_view title(StreamQualityProfile profile) {
    switch (profile) {
        case StreamQualityProfile::automatic:
            return "자동 · 기기 최적화";
        case StreamQualityProfile::lowLatency:
            return "최저 지연";
        case StreamQualityProfile::balanced:
            return "균형";
        case StreamQualityProfile::quality:
            return "고화질 · 최대 4K/120Hz";
    }
    return "";
}

std::string_view detail(StreamQualityProfile profile) {
    switch (profile) {
        case StreamQualityProfile::automatic:
            return "수신기의 실제 패널·주사율·하드웨어 디코더 상한 안에서 시작하고, 발열과 "
                   "네트워크 상태에 맞춰 자동 조절합니다.";
        case StreamQualityProfile::lowLatency:
            return "해상도와 비트레이트를 낮춰 포인터와 화면 반응성을 우선합니다.";
        case StreamQualityProfile::balanced:
            return "최대 2,560px·60Hz 안에서 화질과 반응성을 균형 있게 유지합니다.";
        case StreamQualityProfile::quality:
            return "지원 기기에서 최대 4K·120Hz를 허용하며 대역폭과 전력 사용량이 증가할 수 "
                   "있습니다.";
    }
    return "";
}

std::string_view hostDetail(DeviceSessionPreset preset) {
    switch (preset) {
        case DeviceSessionPreset::displayAndAudio:
            return "컴퓨터 확장 화면과 독립 스피커를 모두 사용합니다.";
        case DeviceSessionPreset::displayOnly:
            return "영상과 입력만 준비하고 오디오 리소스는 만들지 않습니다.";
        case DeviceSessionPreset::audioOnly:
            return "검은 확장 화면을 만들지 않고 스피커 연결만 준비합니다.";
        case DeviceSessionPreset::calibrationSensor:
            return "화면·스피커 슬롯을 쓰지 않고 iPhone 카메라와 내장 마이크만 준비합니다.";
        case DeviceSessionPreset::inputController:
            return "현재 제품에서 지원하지 않는 이전 연결 방식입니다.";
    }
    return "";
}

// Compares the whole role set, so a combination not listed, such as display with calibration
// sensor, gets the last text even though display is active.
std::string_view activeRolesTitle(const ConnectedDeviceSessionSummary& row) {
    const DeviceSessionRoles roles = row.activeRoles;
    if (roles == DeviceSessionRoles::displayAndAudio) return "확장 화면 + 스피커";
    if (roles == DeviceSessionRoles::display) return "확장 화면만";
    if (roles == DeviceSessionRoles::audio) return "스피커만";
    if (roles == DeviceSessionRoles::calibrationSensor) return "iPhone 보정 센서";
    if (roles == DeviceSessionRoles::inputController) return "지원 종료된 입력 연결";
    return "역할 확인 중";
}

std::string_view phaseTitle(const ConnectedDeviceSessionSummary& row) {
    if (row.phase == DeviceSessionConnectionPhase::stopped) return "종료됨";
    if (row.phase == DeviceSessionConnectionPhase::failed) return "연결 준비 실패";
    return commonPhaseTitle(row.phase);
}

// Tests membership after the sensor check, so display plus an extra role still reads as a display
// here. The sensor title needs the sensor role alone; an empty set, or the input controller by
// itself, reaches the last text.
std::string_view controlCenterActiveRolesTitle(DeviceSessionRoles activeRoles) {
    if (activeRoles == DeviceSessionRoles::calibrationSensor) return "iPhone 보정 센서";
    if (activeRoles.contains(DeviceSessionRoles::display)) {
        return activeRoles.contains(DeviceSessionRoles::audio) ? "확장 화면 + 스피커"
                                                               : "확장 화면만";
    }
    if (activeRoles.contains(DeviceSessionRoles::audio)) return "스피커만";
    return "역할 준비 중";
}

std::string_view controlCenterSessionPhaseTitle(DeviceSessionConnectionPhase phase) {
    if (phase == DeviceSessionConnectionPhase::stopped) return "연결 종료";
    if (phase == DeviceSessionConnectionPhase::failed) return "연결 실패";
    return commonPhaseTitle(phase);
}

std::string_view activeRolesTitle(const ControlCenterNodeSummary& node) {
    return controlCenterActiveRolesTitle(node.activeRoles);
}

std::string_view sessionPhaseTitle(const ControlCenterNodeSummary& node) {
    return controlCenterSessionPhaseTitle(node.sessionPhase);
}

// Either input switch is enough: touch off and accessory on still passes, while both off fails
// even with an extended display present.
bool canReissueRemoteInputGrants(const HostPublishedState& state) {
    return state.isRunning && state.accessibilityAuthorized &&
           (state.touchInputEnabled || state.accessoryInputEnabled) && hasExtendedDisplay(state);
}

// Leaves out the input switches, so windows can be recalled while touch and accessory input are
// both off.
bool canRecallSecondaryDisplayWindows(const HostPublishedState& state) {
    return state.isRunning && state.accessibilityAuthorized && hasExtendedDisplay(state);
}

}  // namespace quorvel
