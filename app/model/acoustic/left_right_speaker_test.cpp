/*
 * Runs one speaker identification test at a time, from choosing a left/right plan to publishing
 * its outcome. A start builds and checks one command per device before it changes shared state,
 * then stores the active test with the delegate, sends the commands and arms a timeout. Receipts
 * are checked against that active test, and the last expected completion publishes the plan and
 * restarts program audio. Completion, cancellation and timeout all leave through the same ending
 * step, which also remembers the test so that its late receipts can be recognised.
 */
#include "app/model/acoustic/left_right_speaker_test.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/protocol/control_message.hpp"
#include "core/protocol/protocol_validation_error.hpp"
#include "core/protocol/speaker_test_payload_validation.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;
using Phase = ReceiverSpeakerTestPhase;
using Role = SpeakerIdentificationRole;
using Rules = LeftRightSpeakerTestRules;

// A set, so a device that holds both sides counts once and the order of assignments does not
// matter when start compares it with the connected devices.
std::set<DeviceID> devicesOf(const SpeakerIdentificationPlan& plan) {
    std::set<DeviceID> devices;
    for (const auto& assignment : plan.assignments) devices.insert(assignment.deviceID);
    return devices;
}

}  // namespace

std::shared_ptr<LeftRightSpeakerTest> LeftRightSpeakerTest::create(
    MainActor& mainActor, HostStatePublisher& publisher, Delegate& delegate,
    ConfirmationDelegate& confirmation) {
    // The object has to be owned by a shared_ptr, because the timeout armed in start takes a
    // weak_from_this.
    return std::make_shared<LeftRightSpeakerTest>(PassKey{}, mainActor, publisher, delegate,
                                                  confirmation);
}

LeftRightSpeakerTest::LeftRightSpeakerTest(PassKey, MainActor& mainActor,
                                           HostStatePublisher& publisher, Delegate& delegate,
                                           ConfirmationDelegate& confirmation)
    : mainActor_(mainActor),
      publisher_(publisher),
      delegate_(delegate),
      confirmation_(confirmation) {}

void LeftRightSpeakerTest::setStatus(std::string text) {
    // An unchanged text is not published again, so repeated receipts of one phase cause no further
    // state updates.
    if (publisher_.state().stereoTestStatus == text) return;
    publisher_.publish(
        [&](HostPublishedState& state) { state.stereoTestStatus = std::move(text); });
}

bool LeftRightSpeakerTest::involves(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    const auto& active = delegate_.activeSpeakerTest();
    return active && active->expectedChannels.contains(receiver);
}

std::string LeftRightSpeakerTest::summaryText(const SpeakerIdentificationPlan& plan) const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    return Rules::summaryText(
        plan, [this](const DeviceID& receiver) { return delegate_.deviceDisplayName(receiver); });
}

void LeftRightSpeakerTest::start(ReceiverSpeakerTestAuthorization authorization,
                                 std::optional<SpeakerIdentificationPlan> given) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    if (!delegate_.canStartSpeakerTest()) {
        setStatus("오디오 역할과 보안 수신 통로가 준비된 iPhone/iPad가 있어야 시험할 수 있습니다.");
        return;
    }
    const std::vector<DeviceID> ordered = delegate_.speakerIdentificationOrderedDeviceIDs();

    const auto& rows = publisher_.state().connectedDisplays;
    // The basis begins at the strongest claim and is lowered by what the devices lack. It only
    // matters when the plan is made here; a given plan carries its own.
    auto basis = SpeakerIdentificationBasis::cameraCalibration;
    for (const auto& device : ordered) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& candidate) {
            return candidate.id == device;
        });
        // A device without a display row settles the basis for the whole group, so the loop ends.
        // A missing calibrated origin below does not end it, since a later device may still lack
        // its row.
        if (row == rows.end()) {
            basis = SpeakerIdentificationBasis::stableDeviceOrder;
            break;
        }
        if (!row->calibratedOrigin) basis = SpeakerIdentificationBasis::logicalDisplayLayout;
    }

    SpeakerIdentificationPlan plan;
    try {
        plan = given ? *given : SpeakerIdentificationPlan::make(ordered, basis);
        plan.validate();
    } catch (const SpeakerIdentificationError&) {
        setStatus("현재 기기의 좌·우 스피커 배치를 만들지 못했습니다.");
        return;
    }
    // A given plan may have been made for an earlier set of devices. Only the membership is
    // compared: a plan for A and B passes with B, A connected, but not once C has joined or B has
    // left.
    if (devicesOf(plan) != std::set<DeviceID>(ordered.begin(), ordered.end())) {
        setStatus("연결 기기가 바뀌어 좌·우 스피커 식별을 다시 시작해야 합니다.");
        return;
    }

    std::vector<SpeakerIdentificationAssignment> endpoints;
    // A plan without multiple assignments supplies its own stereo endpoints. Otherwise the left
    // and right assignments are taken, and a role the plan does not fill is left out.
    if (!plan.hasMultipleAssignments()) {
        endpoints = plan.stereoEndpointAssignments();
    } else {
        for (const auto role : {Role::left, Role::right}) {
            if (const auto assignment = plan.assignment(role)) endpoints.push_back(*assignment);
        }
    }

    ActiveHostSpeakerTest test{Uuid::random(), Uuid::random(), {}, {}, plan, authorization, {}};
    std::map<DeviceID, ReceiverSpeakerTestCommand> commands;
    bool allValid = true;
    for (const auto& endpoint : endpoints) {
        // A skipped endpoint is not forgotten: it leaves fewer commands than endpoints, and the
        // size check after the loop then refuses the whole test.
        if (std::find(ordered.begin(), ordered.end(), endpoint.deviceID) == ordered.end()) continue;
        const PendingReceiver* record = delegate_.receiverRecord(endpoint.deviceID);
        if (record == nullptr || !record->audioSessionToken) continue;
        auto command = Rules::command(test.testID, test.challengeID, endpoint.deviceID,
                                      *record->audioSessionToken, authorization, endpoint.role);
        try {
            validate(command);
        } catch (const ProtocolValidationError&) {
            allValid = false;
        }
        // Keyed by device, so two endpoints on the same device would leave one command for two
        // endpoints, which the size check also refuses. An invalid command is stored too, but
        // allValid stops it from being sent.
        commands.insert_or_assign(endpoint.deviceID, std::move(command));
        test.expectedChannels[endpoint.deviceID] = Rules::expectedChannels(endpoint.role);
        test.roleNames[endpoint.deviceID] = Rules::roleName(endpoint.role);
    }
    if (commands.size() != endpoints.size() || !allValid) {
        // Nothing went out, so the plans in force stay as they were.
        setStatus("현재 오디오 세션에 스피커 시험을 안전하게 묶지 못했습니다.");
        return;
    }

    // Only a test that will really run replaces the plans.
    publisher_.publish([](HostPublishedState& state) {
        state.pendingSpeakerIdentificationPlan.reset();
        state.confirmedSpeakerIdentificationPlan.reset();
    });
    // Copied before the test is moved away, because the timeout below is armed for this
    // identifier.
    const Uuid testID = test.testID;
    // The test is active before any command goes out, so a receipt finds the test it answers. From
    // here on, plan is still usable because the test holds its own copy.
    delegate_.activeSpeakerTest() = std::move(test);
    if (commands.size() == 1) {
        setStatus("3초 후 한 기기에서 왼쪽·오른쪽 식별음을 재생합니다.");
    } else {
        setStatus("3초 후 " + summaryText(plan) + " 순서로 식별음을 재생합니다.");
    }
    for (auto& [receiver, command] : commands) {
        delegate_.send(receiver, ControlMessage::make<Kind::speakerTest>(ReceiverSpeakerTestControl{
                                     ReceiverSpeakerTestControl::Start{std::move(command)}}));
    }
    // The callback holds the object weakly and passes back the identifier it was armed for, which
    // timedOut compares with the test active by then.
    delegate_.replaceTimeout(testID, kTimeout, [weak = weak_from_this()](const Uuid& armedFor) {
        if (auto self = weak.lock()) self->timedOut(armedFor);
    });
}

void LeftRightSpeakerTest::timedOut(const Uuid& testID) {
    const auto& active = delegate_.activeSpeakerTest();
    // A timeout that fires after its test has ended, or while a newer one runs, does nothing.
    if (!active || active->testID != testID) return;
    cancel(true, "스피커 시험 응답 시간이 지나 안전하게 중지했습니다.");
}

// Checks go from the message itself to its context: form, sender, recently ended tests, then the
// active test. Failing the form, sender or active test check hands the sender to cleanupReceiver.
// The ended tests must be looked up before the active one, or a late but honest receipt would
// count as a mismatch.
void LeftRightSpeakerTest::handleReceipt(const ReceiverSpeakerTestReceipt& receipt,
                                         const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    try {
        validate(receipt);
    } catch (const ProtocolValidationError&) {
        delegate_.cleanupReceiver(sender, "올바르지 않은 스피커 시험 응답을 차단했습니다.");
        return;
    }
    constexpr const char* mismatch = "현재 시험과 일치하지 않는 스피커 응답을 차단했습니다.";
    if (receipt.receiverID != sender) {
        delegate_.cleanupReceiver(sender, mismatch);
        return;
    }
    // What a participant still says about a test the host has just ended
    // is no forgery: it crossed the host's cancel on the way.
    if (ended_.contains(receipt, mainActor_.now())) return;
    auto& active = delegate_.activeSpeakerTest();
    if (!active || receipt.testID != active->testID || receipt.challengeID != active->challengeID ||
        !active->expectedChannels.contains(sender)) {
        delegate_.cleanupReceiver(sender, mismatch);
        return;
    }

    const std::string name = delegate_.deviceDisplayName(sender);
    switch (receipt.phase) {
        case Phase::scheduled:
            setStatus(name + " 스피커 준비 완료 · 곧 재생");
            return;
        case Phase::started:
            setStatus(name + " 시험음 재생 중");
            return;
        case Phase::cancelled:
            // One device stopping ends the test for the group: the cancel goes to each participant
            // that still has a record, including the one that reported it. Rejection and failure
            // below end the same way.
            cancel(true, "수신 기기에서 스피커 시험이 중지되었습니다.");
            return;
        case Phase::rejected:
        case Phase::failed:
            cancel(true,
                   name + " 스피커 시험 실패: " + std::string(Rules::failureText(receipt.failure)));
            return;
        case Phase::completed:
            break;
    }
    // Compared as sets, so a device asked for left and right may report them in either order.
    const std::set<ReceiverSpeakerTestChannel> rendered(receipt.renderedChannels.begin(),
                                                        receipt.renderedChannels.end());
    if (rendered != active->expectedChannels.at(sender)) {
        delegate_.cleanupReceiver(sender, "요청한 채널과 다른 스피커 시험 결과를 차단했습니다.");
        return;
    }
    // Keyed by sender, so a repeated completion replaces the earlier one. With two devices, A
    // reporting twice still counts as 1 of 2, and only B's receipt brings the count to 2 and
    // completes the test.
    active->completedReceipts.insert_or_assign(sender, receipt);
    if (active->completedReceipts.size() == active->expectedChannels.size()) complete();
}

// Requires an active test; both callers make sure of it. The test is moved out and the shared slot
// emptied before the caller publishes or sends anything, so the caller works on its own copy while
// the host already counts as idle.
ActiveHostSpeakerTest LeftRightSpeakerTest::end() {
    delegate_.cancelTimeout();
    auto& active = delegate_.activeSpeakerTest();
    ActiveHostSpeakerTest test = std::move(*active);
    active.reset();
    ended_.remember(test, mainActor_.now());
    return test;
}

void LeftRightSpeakerTest::complete() {
    const ActiveHostSpeakerTest test = end();
    const auto& plan = test.identificationPlan;
    // A single device needs no choice by the user, so its plan is confirmed at once. With two
    // devices the receipts prove only that sound was played, not which device stands on the left,
    // so the plan stays pending.
    if (!plan.hasMultipleAssignments()) {
        publisher_.publish([&](HostPublishedState& state) {
            state.confirmedSpeakerIdentificationPlan = plan;
            state.pendingSpeakerIdentificationPlan.reset();
        });
        setStatus("한 기기의 내장 왼쪽·오른쪽 스피커 구성을 확인했습니다.");
    } else if (test.authorization == ReceiverSpeakerTestAuthorization::userInitiated) {
        publisher_.publish(
            [&](HostPublishedState& state) { state.pendingSpeakerIdentificationPlan = plan; });
        setStatus(
            "두 기기의 소리 출력은 성공했습니다. 앱은 물리적 좌·우를 측정하지 않았습니다. 아래에서 "
            "실제 왼쪽 기기를 선택하세요.");
    } else {
        publisher_.publish([&](HostPublishedState& state) {
            state.confirmedSpeakerIdentificationPlan.reset();
            state.pendingSpeakerIdentificationPlan = plan;
        });
    }
    restartProgramAudioAfterSpeakerIdentification();
}

void LeftRightSpeakerTest::cancel(bool sendCancel, const std::optional<std::string>& status) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    // Without an active test this still drops the timeout and shows the given status, so it can be
    // called at any time. No cancel is sent then.
    if (!delegate_.activeSpeakerTest()) {
        delegate_.cancelTimeout();
        if (status) setStatus(*status);
        return;
    }
    // The test is ended before the cancels go out, so receipts that cross them are already
    // recognised as belonging to an ended test. The plans that start cleared are not brought back.
    const ActiveHostSpeakerTest test = end();
    if (sendCancel) {
        for (const auto& [receiver, channels] : test.expectedChannels) {
            if (delegate_.receiverRecord(receiver) == nullptr) continue;
            delegate_.send(
                receiver,
                ControlMessage::make<Kind::speakerTest>(ReceiverSpeakerTestControl{
                    ReceiverSpeakerTestControl::Cancel{test.testID, test.challengeID, receiver}}));
        }
    }
    if (status) setStatus(*status);
}

std::vector<SpeakerEndpointChoice> LeftRightSpeakerTest::speakerEndpointChoices() const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    const auto& pending = publisher_.state().pendingSpeakerIdentificationPlan;
    // There is something to choose only while a plan is pending. The choices come left first, with
    // the flag marking the device the plan currently puts on the left.
    if (!pending) return {};
    std::vector<SpeakerEndpointChoice> choices;
    for (const auto role : {Role::left, Role::right}) {
        if (const auto assignment = pending->assignment(role)) {
            choices.push_back({assignment->deviceID,
                               delegate_.deviceDisplayName(assignment->deviceID),
                               role == Role::left});
        }
    }
    return choices;
}

std::optional<std::string> LeftRightSpeakerTest::speakerIdentificationBasisExplanation() const {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    const auto& pending = publisher_.state().pendingSpeakerIdentificationPlan;
    if (!pending) return std::nullopt;
    return std::string(Rules::basisExplanation(pending->basis));
}

void LeftRightSpeakerTest::restartProgramAudioAfterSpeakerIdentification() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    const std::vector<DeviceID> receivers = delegate_.orderedAudioRoleReceiverIDs();
    if (receivers.empty()) return;
    // All audio receivers must be ready before anything is touched: one without a record or a
    // ready audio role leaves program audio as it is.
    for (const auto& receiver : receivers) {
        const PendingReceiver* record = delegate_.receiverRecord(receiver);
        if (record == nullptr ||
            !record->connectionState.readyRoles().contains(DeviceSessionRoles::audio)) {
            return;
        }
    }
    // Asked before the stop, so that running audio is not ended when a new start is already known
    // to be impossible.
    if (confirmation_.programAudioUnavailableReason()) return;
    if (publisher_.state().programAudioEnabled) confirmation_.stopProgramAudio();
    confirmation_.startProgramAudioGroup();
}

}  // namespace quorvel
