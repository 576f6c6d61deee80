/*
 * Derives counts, lists and Korean status lines from the published state and keeps nothing between
 * calls. The session counters share one helper and differ only in their role test. The returned
 * lists hold copies, so they stay valid when the state changes afterwards. Texts that name a
 * device go through deviceDisplayName(), where a connected display's name wins over a session's.
 */
#include "app/model/summaries/host_summaries.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "app/model/summaries/speaker_row_order.hpp"

namespace quorvel {
namespace {

// One of the two roles is enough, and further roles do not matter: a session with audio and the
// calibration sensor counts as media.
bool containsMedia(DeviceSessionRoles roles) {
    return roles.contains(DeviceSessionRoles::display) || roles.contains(DeviceSessionRoles::audio);
}

template <typename Predicate>
int countSessions(const HostPublishedState& state, Predicate predicate) {
    return static_cast<int>(std::count_if(state.connectedDeviceSessions.begin(),
                                          state.connectedDeviceSessions.end(), predicate));
}

}  // namespace

int mediaSessionCount(const HostPublishedState& state) {
    return countSessions(state, [](const ConnectedDeviceSessionSummary& row) {
        return containsMedia(row.activeRoles);
    });
}

int calibrationSensorSessionCount(const HostPublishedState& state) {
    return countSessions(state, [](const ConnectedDeviceSessionSummary& row) {
        // Equality, not contains(): a sensor session that also plays audio is left out here and
        // counted by mediaSessionCount() instead.
        return row.activeRoles == DeviceSessionRoles::calibrationSensor;
    });
}

int inputControllerSessionCount(const HostPublishedState& state) {
    return countSessions(state, [](const ConnectedDeviceSessionSummary& row) {
        return row.activeRoles == DeviceSessionRoles::inputController;
    });
}

std::string deviceDisplayName(const HostPublishedState& state, const DeviceID& device) {
    for (const auto& display : state.connectedDisplays) {
        if (display.id == device) return display.name;
    }
    for (const auto& session : state.connectedDeviceSessions) {
        if (session.id == device) return session.name;
    }
    return "수신 기기";
}

std::vector<ConnectedDeviceSessionSummary> audioOnlyDeviceSessionSummaries(
    const HostPublishedState& state) {
    std::vector<ConnectedDeviceSessionSummary> rows;
    for (const auto& session : state.connectedDeviceSessions) {
        if (session.activeRoles.contains(DeviceSessionRoles::audio) &&
            !session.activeRoles.contains(DeviceSessionRoles::display)) {
            rows.push_back(session);
        }
    }
    return rows;
}

std::vector<ControlCenterNodeSummary> controlCenterNodes(const HostPublishedState& state) {
    struct Keyed {
        std::int64_t order;
        ControlCenterNodeSummary node;
    };
    std::vector<Keyed> keyed;
    for (const auto& session : state.connectedDeviceSessions) {
        // The requested roles decide, so a session shows up as a node while its media roles are
        // not active yet; activeRoles and readyRoles on the node tell how far it has come.
        if (!containsMedia(session.requestedRoles)) continue;
        ControlCenterNodeSummary node{session.id,          session.name,       session.phase,
                                      session.activeRoles, session.readyRoles, std::nullopt,
                                      std::nullopt};
        // The largest value stands for "no display" and sorts last. With layout orders 2, none and
        // 0 the nodes come out as 0, 2, none; several nodes without a display share this value and
        // are ordered by name.
        std::int64_t order = std::numeric_limits<std::int64_t>::max();
        for (const auto& display : state.connectedDisplays) {
            if (display.id == session.id) {
                node.presentationMode = display.presentationMode;
                order = display.layoutOrder;
                break;
            }
        }
        // The channel role is that of the receiver's speaker row; the rows
        // are laid out above the model, and the window's snapshot copies
        // each row's role onto its node.
        keyed.push_back({order, std::move(node)});
    }
    // The sort key lives beside the node in Keyed because the node itself has no field filled with
    // the layout order. The name accessor returns a reference, so comparisons copy no strings.
    sortByPositionThenName(
        keyed, [](const Keyed& entry) { return entry.order; },
        [](const Keyed& entry) -> const std::string& { return entry.node.name; });
    std::vector<ControlCenterNodeSummary> nodes;
    // Moves the nodes out in sorted order and drops the keys.
    for (auto& entry : keyed) nodes.push_back(std::move(entry.node));
    return nodes;
}

std::vector<TrustedPeerRecord> automaticConnectionPausedDevices(const HostPublishedState& state) {
    std::vector<TrustedPeerRecord> paused;
    // Devices can still be in the suppressed set while the global switch is off, but then no
    // device reconnects by itself and a list of paused ones would mislead.
    if (!state.automaticReconnectEnabled) return paused;
    for (const auto& record : state.trustedDevices) {
        if (state.automaticReconnectSuppressed.contains(record.deviceID)) paused.push_back(record);
    }
    // In the order of the trusted devices, as the recovery panel lists them.
    return paused;
}

std::string speakerIdentificationSummaryText(const HostPublishedState& state,
                                             const SpeakerIdentificationPlan& plan) {
    using Role = SpeakerIdentificationRole;
    // Checked first, so a plan with one device for both sides never reaches the left and right
    // lookup.
    if (const auto single = plan.assignment(Role::internalStereo)) {
        return deviceDisplayName(state, single->deviceID) + " 기기 내 좌·우";
    }
    const auto left = plan.assignment(Role::left);
    const auto right = plan.assignment(Role::right);
    // Both sides are needed; a plan with only a left speaker counts as unconfirmed. The
    // dereferences below rely on this return.
    if (!left || !right) return "스피커 배치 미확인";
    std::string text = deviceDisplayName(state, left->deviceID) + " = 왼쪽 · " +
                       deviceDisplayName(state, right->deviceID) + " = 오른쪽";
    // Counts the speakers between the pair. A plan with left, right and two spatial candidates
    // gets "가운데 2대" appended; with none the line ends after the right speaker.
    const auto between = std::count_if(
        plan.assignments.begin(), plan.assignments.end(),
        [](const SpeakerIdentificationAssignment& a) { return a.role == Role::spatialCandidate; });
    if (between > 0) text += " · 가운데 " + std::to_string(between) + "대는 공간음향 보정 대기";
    return text;
}

bool hasExtendedDisplay(const HostPublishedState& state) {
    return std::any_of(state.connectedDisplays.begin(), state.connectedDisplays.end(),
                       [](const ConnectedDisplaySummary& row) {
                           return row.presentationMode == DisplayPresentationMode::extended;
                       });
}

std::string receiverLimitSummary(const HostPublishedState& state) {
    // Usage is tested before the switch: three active media sessions give the beta line even with
    // the beta off, while two sessions with the beta on fall through to the next line.
    if (mediaSessionCount(state) >= 3) return "3·4대 베타 연결 사용 중 · 우선 지원 범위 밖";
    if (state.multiReceiverBetaEnabled) return "1·2대 우선 지원 · 베타에서 최대 4대";
    return "우선 지원·검증 · 최대 2대";
}

std::string roomCorrectionStatusText(const HostPublishedState& state) {
    using Phase = AdaptiveAcousticCorrectionReviewPhase;
    const Phase phase = state.adaptiveAcousticCorrectionReviewPhase;
    // Approved corrections outrank the phase, except while a proposal waits. With two approved and
    // the phase invalidated the line still says two are kept; with two approved and a proposal
    // waiting, the switch below asks for the review.
    if (state.approvedRoomAcousticCorrectionCount >= 1 && phase != Phase::awaitingUserApproval) {
        return "기존 룸 EQ " + std::to_string(state.approvedRoomAcousticCorrectionCount) +
               "대 유지 · 새 제안을 승인하기 전에는 바꾸지 않습니다.";
    }
    // There is no default case, so a compiler that checks enum switches can point out a phase
    // added later.
    switch (phase) {
        case Phase::idle:
            return "룸 EQ 미적용 · iPhone 청취 위치 6대역 측정이 필요합니다.";
        case Phase::awaitingUserApproval:
            return "룸 EQ 제안 검토 대기 · 사용자 승인 전에는 적용하지 않습니다.";
        case Phase::authorized:
            return "룸 EQ 승인됨 · 배치와 출력 경로가 같은 동안만 유효합니다.";
        case Phase::rejected:
            return "룸 EQ 제안을 사용하지 않고 Flat 상태를 유지합니다.";
        case Phase::invalidated:
            return "배치 또는 출력 경로가 바뀌어 기존 룸 EQ를 폐기했습니다. 다시 측정해야 합니다.";
    }
    // Reached only with a value outside the cases above; the line is then empty.
    return {};
}

}  // namespace quorvel
