/*
 * Decides which speaker control, if any, a display gets, by testing its node's roles in a fixed
 * order: no audio role offers adding one, a ready audio role needs no control, a recorded failure
 * offers a retry, and what remains is shown as preparing. The snapshot's id sets decide separately
 * whether the offered button is enabled.
 */
#include "app/presenters/window/displays/speaker_role_control_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/window/home/connected_devices_presenter.hpp"

namespace quorvel {

SpeakerRoleControlPresentation presentSpeakerRoleControl(const HostWindowSnapshot& snapshot,
                                                         const ConnectedDisplaySummary& display,
                                                         const ControlCenterNodeSummary* node,
                                                         std::string_view identifierPrefix) {
    using Kind = SpeakerRoleControlPresentation::Kind;
    using namespace DeviceControl;
    SpeakerRoleControlPresentation out;
    // Kind starts as none, so returning early here or for a ready speaker shows nothing.
    if (node == nullptr) return out;
    const auto& controls = snapshot.deviceControls;
    const std::string suffix = lowerCaseIdentifier(display.id);
    const std::string prefix = "host." + std::string(identifierPrefix);
    if (!node->activeRoles.contains(DeviceSessionRoles::audio)) {
        out.kind = Kind::add;
        // An upgrade under way changes only the text and symbol; whether the button can be pressed
        // depends on speakerRoleUpgradeAvailableIDs alone.
        const bool upgrading = snapshot.state.speakerRoleUpgradeReceiverIDs.contains(display.id);
        out.button = labelledButton(
            prefix + ".add-speaker." + suffix,
            upgrading ? "스피커 보안 통로 준비 중…" : "현재 연결에 스피커 추가 및 켜기",
            upgrading ? "hourglass" : "speaker.badge.plus",
            DeviceControlCommand{RequestSpeakerRoleUpgrade{display.id}}, ButtonStyle::prominent,
            controls.speakerRoleUpgradeAvailableIDs.contains(display.id));
        return out;
    }
    // Checked before the failure set, so a ready speaker shows no retry button even if its id is
    // still listed there.
    if (node->readyRoles.contains(DeviceSessionRoles::audio)) return out;
    if (snapshot.state.speakerRolePreparationFailedReceiverIDs.contains(display.id)) {
        out.kind = Kind::retry;
        out.button = labelledButton(
            prefix + ".retry-speaker." + suffix, "화면 유지하고 스피커 다시 준비",
            "arrow.clockwise.circle", DeviceControlCommand{RetrySpeakerRolePreparation{display.id}},
            ButtonStyle::prominent,
            controls.speakerRolePreparationRetryAvailableIDs.contains(display.id));
        out.button.toolTip = "현재 화면과 입력은 그대로 두고 오디오 수신 통로만 다시 만듭니다.";
        return out;
    }
    // Reached when the audio role is active but neither ready nor marked as failed.
    out.kind = Kind::preparing;
    out.preparingText = "화면은 유지 중 · 스피커 통로 준비 중";
    return out;
}

}  // namespace quorvel
