// The move of a confirmed stereo pair's displays to the sides of the
// computer's main display. Confirming the left device moves only displays
// whose place nobody arranged: a place the user set by hand or a camera
// measured stays until the user approves replacing it, after the note that
// says it would be replaced.
#include "app/model/acoustic/speaker_display_placement.hpp"

#include <algorithm>
#include <set>

#include "app/model/acoustic/left_right_speaker_test.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

namespace {

using Reason = SpeakerDisplayPlacementRejectionReason;
using Outcome = SpeakerDisplayPlacementOutcome;
using Policy = SpeakerDisplayPlacementOverwritePolicy;

}  // namespace

// Turns a refusal into the tail of a status line. The leading " · " lets callers append it
// straight after the plan's summary, so each text added here has to start the same way.
std::string_view SpeakerDisplayPlacementTexts::suffix(const Reason& reason) {
    // A missing state, an inactive display role and a display role that isn't ready share one
    // text: in all three the device counts as a speaker-only connection.
    if (std::holds_alternative<Reason::MissingEndpointState>(reason.value) ||
        std::holds_alternative<Reason::DisplayReceiverRoleInactive>(reason.value) ||
        std::holds_alternative<Reason::DisplayReceiverRoleNotReady>(reason.value)) {
        return " · 스피커 전용 연결은 화면 위치를 바꾸지 않습니다.";
    }
    if (std::holds_alternative<Reason::ProtectedPlacements>(reason.value)) {
        return " · 기존 수동·카메라 화면 배치는 보존했습니다. 별도 화면 적용 승인이 필요합니다.";
    }
    // Catches each remaining reason, so a newly added alternative gets this general text until it
    // has a branch of its own.
    return " · 화면 위치는 안전을 위해 기존대로 유지했습니다.";
}

// Tail for a placement that was attempted. restoreFailed breaks out to the final return, which
// also gives the function a result for a value outside the listed cases.
std::string_view SpeakerDisplayPlacementTexts::suffix(Outcome outcome) {
    switch (outcome) {
        case Outcome::moved:
            return " · 확장 화면도 같은 좌·우 방향으로 이동했습니다.";
        case Outcome::missingDisplayRow:
            return " · 화면 배치 대상을 찾지 못해 기존 위치를 유지했습니다.";
        case Outcome::mirroredDisplays:
            return " · 미러링 중인 화면은 좌·우로 옮기지 않고 그대로 두었습니다.";
        case Outcome::restored:
            return " · 화면 자동 이동에 실패해 기존 배치를 복원했습니다.";
        case Outcome::restoreFailed:
            break;
    }
    return " · 화면 배치를 복원하지 못했습니다. 안전한 연결 종료 후 다시 연결하세요.";
}

// Joins the published display rows with the receiver records, in row order. Roles come from the
// record's connection state, the protection from the row.
std::vector<SpeakerDisplayEndpointState> LeftRightSpeakerTest::speakerDisplayEndpointStates()
    const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    std::vector<SpeakerDisplayEndpointState> states;
    for (const auto& row : publisher_.state().connectedDisplays) {
        const PendingReceiver* record = delegate_.receiverRecord(row.id);
        // A row without a record adds no entry, so the policy has to decide without a state for
        // that device.
        if (record == nullptr) continue;
        states.push_back({row.id, record->connectionState.activeRoles(),
                          record->connectionState.readyRoles(), row.placementProtection});
    }
    return states;
}

// Decides first and moves displays only if the decision isn't a refusal; either way the caller
// gets text to append. The plan is handed over as explicitly confirmed by the user, so pass only a
// plan the user has confirmed.
std::string LeftRightSpeakerTest::applySpeakerDisplayPlacement(
    const SpeakerIdentificationPlan& plan, Policy policy) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    const auto states = speakerDisplayEndpointStates();
    const auto decision = SpeakerIdentificationDisplayPlacementPolicy::decide(
        plan, SpeakerIdentificationResultState::explicitlyConfirmedByUser, states, policy);
    if (const auto* reject =
            std::get_if<SpeakerDisplayPlacementDecision::Reject>(&decision.value)) {
        return std::string(SpeakerDisplayPlacementTexts::suffix(reject->reason));
    }
    return std::string(SpeakerDisplayPlacementTexts::suffix(
        confirmation_.placeDisplaysAtSpeakerPositions(decision, policy)));
}

void LeftRightSpeakerTest::confirmLeftSpeaker(const DeviceID& device) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    const auto pending = publisher_.state().pendingSpeakerIdentificationPlan;
    if (!pending) return;
    const auto ready = delegate_.audioReadySpeakerReceiverIDs();
    std::set<DeviceID> planned;
    for (const auto& assignment : pending->assignments) planned.insert(assignment.deviceID);
    // Compared as sets, so order doesn't matter but membership must match exactly: a plan for A
    // and B is dropped when A, B and C are ready, and also when only A is.
    if (std::set<DeviceID>(ready.begin(), ready.end()) != planned) {
        publisher_.publish(
            [](HostPublishedState& state) { state.pendingSpeakerIdentificationPlan.reset(); });
        setStatus("연결 기기가 바뀌어 좌·우 식별을 다시 진행해야 합니다.");
        return;
    }
    SpeakerIdentificationPlan confirmed;
    try {
        // Throws when the chosen device can't be the left one. The pending plan is kept in that
        // case, so the user can pick again.
        confirmed = pending->confirmingLeftDevice(device);
    } catch (const SpeakerIdentificationError&) {
        setStatus("스테레오 양끝 기기 중 실제 왼쪽 기기를 선택하세요.");
        return;
    }
    // The confirmed plan is published and saved before the pending one is cleared, so between the
    // two updates both are set rather than neither.
    publisher_.publish(
        [&](HostPublishedState& state) { state.confirmedSpeakerIdentificationPlan = confirmed; });
    confirmation_.saveConfirmedSpeakerIdentificationPlan(confirmed);
    publisher_.publish(
        [](HostPublishedState& state) { state.pendingSpeakerIdentificationPlan.reset(); });
    // Picking the left device is no approval to undo a place the user or a
    // camera set: that takes the separate approval below.
    const std::string suffix =
        applySpeakerDisplayPlacement(confirmed, Policy::preserveProtectedPlacement);
    // The confirmation stands whatever became of the displays: a refused or failed move changes
    // only the suffix, and the program audio is restarted all the same.
    setStatus(summaryText(confirmed) + " · 사용자가 실제 왼쪽 기기를 확인했습니다." + suffix);
    restartProgramAudioAfterSpeakerIdentification();
}

void LeftRightSpeakerTest::applyConfirmedSpeakerDisplayPlacement() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    const auto confirmed = publisher_.state().confirmedSpeakerIdentificationPlan;
    if (!confirmed) {
        setStatus("먼저 스피커 좌·우 확인을 완료한 뒤 화면 배치를 적용하세요.");
        return;
    }
    // The only call here that passes the replacing policy. It reuses the confirmed plan, so the
    // left device needn't be picked again.
    const std::string suffix =
        applySpeakerDisplayPlacement(*confirmed, Policy::replaceAllProtectedAfterExplicitApproval);
    setStatus(summaryText(*confirmed) + suffix);
}

// A trial run of the decision that moves nothing. True only if protected places are the reason for
// refusal; a move that would be accepted, or one refused because a display role is inactive, gives
// false.
bool LeftRightSpeakerTest::speakerDisplayPlacementReplacesProtectedPlacements() const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    const auto& confirmed = publisher_.state().confirmedSpeakerIdentificationPlan;
    if (!confirmed) return false;
    const auto states = speakerDisplayEndpointStates();
    const auto decision = SpeakerIdentificationDisplayPlacementPolicy::decide(
        *confirmed, SpeakerIdentificationResultState::explicitlyConfirmedByUser, states,
        Policy::preserveProtectedPlacement);
    const auto* reject = std::get_if<SpeakerDisplayPlacementDecision::Reject>(&decision.value);
    return reject != nullptr &&
           std::holds_alternative<Reason::ProtectedPlacements>(reject->reason.value);
}

}  // namespace quorvel
