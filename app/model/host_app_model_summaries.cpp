/*
 * Turns the model's state into what the user reads: titles for enumerations and roles, device
 * lists, session counts, and the permission and head pointer texts. The title functions depend on
 * their argument alone, and the const methods compute their result from state_ at each call, so
 * there is no cached copy to refresh. The two update methods near the end do write: they build a
 * text, compare it with the one in state_ and publish on a difference. They must therefore run
 * after the state they read has changed.
 */
#include <algorithm>
#include <limits>
#include <set>

#include "app/model/host_app_model.hpp"
#include "core/support/localized_standard_compare.hpp"

namespace quorvel {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new mode. The empty text after it covers a value outside the enumeration.
std::string_view title(DisplayPresentationMode mode) {
    switch (mode) {
        case DisplayPresentationMode::extended:
            return "화면 확장";
        case DisplayPresentationMode::mirrored:
            return "화면 미러링";
    }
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

// The retired inputController preset still has a title, because the switch must cover every case
// the enumeration defines. hostDetail treats it the same way.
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
    return "";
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
    return "";
}

// Compares the whole role mask, so an exact combination is required. 3 is 1 + 2, the display and
// speaker bits together; a mask such as 5 (1 + 4), or 0 while no role is active, falls to the
// default text.
std::string_view ConnectedDeviceSessionSummary::activeRolesTitle() const {
    switch (activeRoles.rawValue) {
        case 3:
            return "확장 화면 + 스피커";
        case 1:
            return "확장 화면만";
        case 2:
            return "스피커만";
        case 4:
            return "iPhone 보정 센서";
        case 8:
            return "지원 종료된 입력 연결";
        default:
            return "역할 확인 중";
    }
}

// Looser than the session summary's title: the sensor must be the sole role, but display and audio
// are tested by membership. Display plus sensor reads as display here, while the exact match above
// would call it undetermined. The sensor test comes first because it is the one that needs
// equality.
std::string_view controlCenterActiveRolesTitle(DeviceSessionRoles activeRoles) {
    if (activeRoles == DeviceSessionRoles::calibrationSensor) return "iPhone 보정 센서";
    if (activeRoles.contains(DeviceSessionRoles::display)) {
        return activeRoles.contains(DeviceSessionRoles::audio) ? "확장 화면 + 스피커"
                                                               : "확장 화면만";
    }
    if (activeRoles.contains(DeviceSessionRoles::audio)) return "스피커만";
    return "역할 준비 중";
}

std::string_view ControlCenterNodeSummary::activeRolesTitle() const {
    return controlCenterActiveRolesTitle(activeRoles);
}

namespace {

// Holds the phase texts both summaries share. Stopped and failed are worded differently by each
// caller and must be handled before this call, since here they would give an empty text.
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

bool containsMedia(DeviceSessionRoles roles) {
    return roles.contains(DeviceSessionRoles::display) || roles.contains(DeviceSessionRoles::audio);
}

}  // namespace

std::string_view ConnectedDeviceSessionSummary::phaseTitle() const {
    if (phase == DeviceSessionConnectionPhase::stopped) return "종료됨";
    if (phase == DeviceSessionConnectionPhase::failed) return "연결 준비 실패";
    return commonPhaseTitle(phase);
}

// Differs from the session summary's phase title just in the wording for stopped and failed.
std::string_view controlCenterSessionPhaseTitle(DeviceSessionConnectionPhase phase) {
    if (phase == DeviceSessionConnectionPhase::stopped) return "연결 종료";
    if (phase == DeviceSessionConnectionPhase::failed) return "연결 실패";
    return commonPhaseTitle(phase);
}

std::string_view ControlCenterNodeSummary::sessionPhaseTitle() const {
    return controlCenterSessionPhaseTitle(sessionPhase);
}

// Looks among the connected displays first, so a display's name wins over its session's name. An
// ID found in neither list gets a generic name, so callers always have something to show.
std::string HostAppModel::deviceDisplayName(const DeviceID& device) const {
    for (const auto& display : state_.connectedDisplays) {
        if (display.id == device) return display.name;
    }
    for (const auto& session : state_.connectedDeviceSessions) {
        if (session.id == device) return session.name;
    }
    return "수신 기기";
}

// Filters by active roles, so a session moves in or out of this list as its display role starts or
// ends. The copies keep the order of the connected sessions.
std::vector<ConnectedDeviceSessionSummary> HostAppModel::audioOnlyDeviceSessionSummaries() const {
    std::vector<ConnectedDeviceSessionSummary> rows;
    for (const auto& session : state_.connectedDeviceSessions) {
        if (session.activeRoles.contains(DeviceSessionRoles::audio) &&
            !session.activeRoles.contains(DeviceSessionRoles::display)) {
            rows.push_back(session);
        }
    }
    return rows;
}

// Builds the control center's nodes, displays first in layout order, then sessions without a
// display by name. With displays at orders 1 and 0 and one speaker, the result is order 0, order
// 1, speaker.
std::vector<ControlCenterNodeSummary> HostAppModel::controlCenterNodes() const {
    struct Keyed {
        std::int64_t order;
        ControlCenterNodeSummary node;
    };
    std::vector<Keyed> keyed;
    for (const auto& session : state_.connectedDeviceSessions) {
        // Requested roles decide here, not active ones, so a device appears as soon as it asks for
        // a display or sound and stays visible while its roles are still being prepared. This list
        // can thus be longer than mediaSessionCount reports.
        if (!containsMedia(session.requestedRoles)) continue;
        ControlCenterNodeSummary node{session.id,          session.name,       session.phase,
                                      session.activeRoles, session.readyRoles, std::nullopt,
                                      std::nullopt};
        // The largest value places a session without a connected display after those with a layout
        // order. The loop replaces it when a display with the same ID is found.
        std::int64_t order = std::numeric_limits<std::int64_t>::max();
        for (const auto& display : state_.connectedDisplays) {
            if (display.id == session.id) {
                node.presentationMode = display.presentationMode;
                order = display.layoutOrder;
                break;
            }
        }
        // The channel role comes from the speaker rows of the program-audio
        // orchestration, which has none while no group is planned.
        keyed.push_back({order, std::move(node)});
    }
    // Names decide between equal orders, which includes the whole group without displays. If the
    // names compare equal as well, the stable sort keeps session order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.order != b.order) return a.order < b.order;
        return localizedStandardLess(a.node.name, b.node.name);
    });
    std::vector<ControlCenterNodeSummary> nodes;
    for (auto& entry : keyed) nodes.push_back(std::move(entry.node));
    return nodes;
}

// Counts sessions with an active display or audio role, each once even if it has both. The beta
// switch and the limit summary rely on this number, so a change here moves the threshold of three
// for both.
int HostAppModel::mediaSessionCount() const {
    return static_cast<int>(std::count_if(
        state_.connectedDeviceSessions.begin(), state_.connectedDeviceSessions.end(),
        [](const ConnectedDeviceSessionSummary& row) { return containsMedia(row.activeRoles); }));
}

int HostAppModel::calibrationSensorSessionCount() const {
    return static_cast<int>(
        std::count_if(state_.connectedDeviceSessions.begin(), state_.connectedDeviceSessions.end(),
                      [](const ConnectedDeviceSessionSummary& row) {
                          // Equality leaves out a session that combines the sensor with another
                          // role; such a session counts as media if that role is display or audio.
                          return row.activeRoles == DeviceSessionRoles::calibrationSensor;
                      }));
}

int HostAppModel::inputControllerSessionCount() const {
    return static_cast<int>(
        std::count_if(state_.connectedDeviceSessions.begin(), state_.connectedDeviceSessions.end(),
                      [](const ConnectedDeviceSessionSummary& row) {
                          return row.activeRoles == DeviceSessionRoles::inputController;
                      }));
}

std::string HostAppModel::receiverLimitSummary() const {
    // Actual use is tested before the switch, so three active sessions show the in-use text
    // whatever the switch says.
    if (mediaSessionCount() >= 3) return "3·4대 베타 연결 사용 중 · 우선 지원 범위 밖";
    if (state_.multiReceiverBetaEnabled) return "1·2대 우선 지원 · 베타에서 최대 4대";
    return "우선 지원·검증 · 최대 2대";
}

namespace {
bool anyExtended(const std::vector<ConnectedDisplaySummary>& displays) {
    return std::any_of(displays.begin(), displays.end(), [](const ConnectedDisplaySummary& row) {
        return row.presentationMode == DisplayPresentationMode::extended;
    });
}
}  // namespace

// Needs a running host, the accessibility permission, at least one kind of input switched on and
// one extended display. Mirrored displays alone do not qualify.
bool HostAppModel::canReissueRemoteInputGrants() const {
    return isRunning_ && state_.accessibilityAuthorized &&
           (state_.touchInputEnabled || state_.accessoryInputEnabled) &&
           anyExtended(state_.connectedDisplays);
}

// Does not look at the input switches, so windows can be recalled with both touch and accessory
// input off.
bool HostAppModel::canRecallSecondaryDisplayWindows() const {
    return isRunning_ && state_.accessibilityAuthorized && anyExtended(state_.connectedDisplays);
}

// Lists trusted devices whose automatic reconnection is suppressed, sorted by name. A suppressed
// ID without a trusted record does not appear.
std::vector<TrustedPeerRecord> HostAppModel::automaticConnectionPausedDevices() const {
    std::vector<TrustedPeerRecord> paused;
    // The suppressed set survives switching the feature off, so without this return devices would
    // be listed as paused individually while reconnection is off for all.
    if (!state_.automaticReconnectEnabled) return paused;
    for (const auto& record : state_.trustedDevices) {
        if (state_.automaticReconnectSuppressed.contains(record.deviceID)) paused.push_back(record);
    }
    std::stable_sort(paused.begin(), paused.end(),
                     [](const TrustedPeerRecord& a, const TrustedPeerRecord& b) {
                         return localizedStandardLess(a.displayName, b.displayName);
                     });
    return paused;
}

// Picks one text by priority: the first condition that holds wins. With both local network access
// denied and screen capture missing, for example, the user reads about the network; the capture
// text appears once that is resolved.
void HostAppModel::updatePermissionGuidance() {
    std::int32_t code = services_.displays.runtimeCompatibilityCode();
    std::string guidance;
    if (code != 0) {
        guidance = virtualDisplayCompatibilityMessage(code) +
                   " 화면 기록·입력 권한은 요청하지 않았습니다.";
    } else if (state_.localNetworkAccessDenied) {
        guidance =
            "화면 기록·입력 권한은 준비됐지만 macOS가 현재 설치본의 로컬 네트워크를 차단했습니다. "
            "처음 설치·업데이트한 경우 한 번 허용하세요. 이미 허용했다면 반복해서 껐다 켜지 말고 "
            "응용 프로그램 폴더의 Brelvane 단일 설치본인지 확인하세요.";
    } else if (!state_.screenCaptureAuthorized) {
        guidance =
            "최초 설치에서 화면 기록을 한 번 허용하면 다음 실행부터 자동으로 인식합니다. 연결할 "
            "때 권한 창을 다시 띄우지 않습니다.";
    } else if ((state_.touchInputEnabled || state_.accessoryInputEnabled) &&
               !state_.accessibilityAuthorized) {
        guidance =
            "화면은 준비됐습니다. 터치·키보드·트랙패드를 쓰려면 손쉬운 사용을 한 번 허용하세요.";
    } else {
        guidance = "필수 권한 준비 완료 · 앱 업데이트와 재실행 후에도 같은 서명으로 유지됩니다.";
    }
    // Setters call this after each input change, so an unchanged text ends here without another
    // publish.
    if (guidance == state_.permissionGuidance) return;
    state_.permissionGuidance = std::move(guidance);
    publish();
}

}  // namespace quorvel

namespace quorvel {

namespace {
// Collects IDs into a set so that two display lists can be compared regardless of their order.
std::set<DeviceID> extendedDisplayIDs(const std::vector<ConnectedDisplaySummary>& displays) {
    std::set<DeviceID> ids;
    for (const auto& row : displays) {
        if (row.presentationMode == DisplayPresentationMode::extended) ids.insert(row.id);
    }
    return ids;
}
}  // namespace

// Expects state_ to hold the new list already and oldValue the one before it. Going from {A, B}
// extended to A alone triggers the update, also when B was merely switched to mirrored; reordering
// the same displays does not.
void HostAppModel::connectedDisplaysDidChange(
    const std::vector<ConnectedDisplaySummary>& oldValue) {
    // Only a change of which displays extend the desktop changes the screens
    // the head pointer can choose between; a rename or a new mode does not.
    if (extendedDisplayIDs(oldValue) != extendedDisplayIDs(state_.connectedDisplays)) {
        updateHeadPointerFocusAvailability();
    }
}

void HostAppModel::updateHeadPointerFocusAvailability() {
    // The main monitor and every extended receiver display can take focus.
    // Starting and stopping head motion belongs to the pointer-focus
    // orchestration; here only the availability text is kept.
    std::size_t eligible = 1 + extendedDisplayIDs(state_.connectedDisplays).size();
    if (state_.headPointerFocusEnabled && eligible < 2) {
        std::string text =
            "보조 화면을 한 대 이상 연결하면 AirPods 방향 선택을 시작할 수 있습니다.";
        if (text != state_.headPointerFocusStatus) {
            state_.headPointerFocusStatus = std::move(text);
            publish();
        }
    }
}

}  // namespace quorvel
