/*
 * Runs a pulse as a chain of messages and receipts: start sends each speaker a prepare,
 * handleReceipt feeds the answers to the coordinator, the ready group goes on to scheduleStart and
 * the completed group to finish. The running pulse lives in the delegate's record, which start
 * fills and finish or cancel empties. Receipt handling and scheduling work on a copy and write it
 * back only once the coordinator has accepted the step. Cancelled pulses are remembered so that
 * their late receipts are dropped instead of costing the sender its connection. One timeout, armed
 * by start, bounds the whole chain.
 */
#include "app/model/acoustic/surround_group_pulse_flow.hpp"

#include <algorithm>
#include <cstdio>

#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/surround/surround_group_pulse_error.hpp"
#include "core/surround/surround_layout_recommendations.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;
using Phase = SurroundGroupPulsePhase;
using CoordinatorPhase = SurroundGroupPulseCoordinatorPhase;

}  // namespace

std::optional<double> surroundPulseRenderStartSpreadMilliseconds(
    const ActiveHostSurroundGroupPulse& pulse) {
    std::vector<std::uint64_t> hostTimes;
    for (const auto& [receiver, receipt] : pulse.startedReceipts) {
        const auto mapping = pulse.clockMappings.find(receiver);
        // A start without an observed time or without a clock mapping is skipped here; the count
        // check below then turns the whole result into none.
        if (!receipt.observedReceiverTimeNanoseconds || mapping == pulse.clockMappings.end()) {
            continue;
        }
        if (auto host = mapping->second.hostTime(*receipt.observedReceiverTimeNanoseconds)) {
            hostTimes.push_back(*host);
        }
    }
    const auto participants = pulse.coordinator.plan().participantIDs().size();
    // Two mapped starts out of three participants give none, because the missing one could be the
    // earliest or the latest.
    if (hostTimes.empty() || hostTimes.size() != participants) return std::nullopt;
    const auto [smallest, largest] = std::minmax_element(hostTimes.begin(), hostTimes.end());
    // The largest is never below the smallest, so the unsigned difference cannot wrap. Starts
    // 2,500,000 ns apart give 2.5 ms.
    return static_cast<double>(*largest - *smallest) / 1'000'000.0;
}

std::vector<SurroundGroupPulseParticipant> surroundPulseParticipants(
    std::span<const DeviceID> receiverIDs, std::span<const SurroundChannelRole> channelRoles) {
    std::vector<SurroundGroupPulseParticipant> participants;
    const auto count = std::min(receiverIDs.size(), channelRoles.size());
    for (std::size_t i = 0; i < count; ++i)
        participants.push_back({receiverIDs[i], channelRoles[i]});
    return participants;
}

std::string surroundGroupPulseFailureText(std::optional<SurroundGroupPulseFailure> failure) {
    if (!failure) return "알 수 없는 오류";
    switch (*failure) {
        case SurroundGroupPulseFailure::authorizationDenied:
            return "사용자 시작 승인을 확인하지 못했습니다.";
        case SurroundGroupPulseFailure::unsupportedRoute:
            return "내장 스피커가 아닌 출력 경로입니다.";
        case SurroundGroupPulseFailure::outputMuted:
            return "기기 음량이 너무 낮습니다.";
        case SurroundGroupPulseFailure::busy:
            return "다른 오디오 기능이 사용 중입니다.";
        case SurroundGroupPulseFailure::clockSynchronizationFailed:
            return "공통 시계 보정이 바뀌었습니다.";
        case SurroundGroupPulseFailure::startDeadlineMissed:
            return "공통 시작 시각을 놓쳤습니다.";
        case SurroundGroupPulseFailure::playbackFailed:
            return "시험음을 재생하지 못했습니다.";
        case SurroundGroupPulseFailure::interrupted:
            return "오디오 세션이 중단되었습니다.";
    }
    return "알 수 없는 오류";
}

std::shared_ptr<SurroundGroupPulseFlow> SurroundGroupPulseFlow::create(MainActor& mainActor,
                                                                       Delegate& delegate) {
    // The constructor is private, so std::make_shared could not call it. Shared ownership is
    // required because start takes a weak reference to the flow for its timeout.
    return std::shared_ptr<SurroundGroupPulseFlow>(new SurroundGroupPulseFlow(mainActor, delegate));
}

SurroundGroupPulseFlow::SurroundGroupPulseFlow(MainActor& mainActor, Delegate& delegate)
    : mainActor_(mainActor), delegate_(delegate) {}

void SurroundGroupPulseFlow::publish(std::string text) {
    status_ = std::move(text);
    delegate_.publishStatus(status_);
}

void SurroundGroupPulseFlow::send(const DeviceID& receiver,
                                  SurroundGroupPulseControl control) const {
    delegate_.send(receiver, ControlMessage::make<Kind::surroundGroupPulse>(std::move(control)));
}

// Nothing is stored or sent until every speaker has passed its checks, so a refusal on the way
// leaves the record and the receivers as they were. The record is later assigned without a look at
// what it held, so keeping to one pulse at a time rests on canStart.
void SurroundGroupPulseFlow::start(ReceiverSpeakerTestAuthorization authorization) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    if (!delegate_.canStart()) {
        return publish(
            "공식 2대 또는 명시적으로 허용한 3·4대 Beta와 확인된 공통 시계가 필요합니다.");
    }
    const auto speakers = delegate_.audioReadySpeakers();
    const auto roles =
        SurroundLayoutRecommendations::channelRoles(static_cast<int>(speakers.size()));
    // Roles and speakers must match in number, because surroundPulseParticipants cuts to the
    // shorter list and would leave speakers out without a word.
    if (roles.size() != speakers.size()) {
        return publish("현재 기기 수의 서라운드 채널 배치를 만들지 못했습니다.");
    }
    SurroundGroupPulsePlan plan{Uuid::random(), Uuid::random(),
                                Uuid::random(), surroundPulseParticipants(speakers, roles),
                                kFrequencyHz,   kDurationMilliseconds,
                                kTargetPeakDBFS};
    try {
        plan.validate();
    } catch (const SurroundGroupPulseError&) {
        return publish("동기화 펄스 그룹 구성이 올바르지 않습니다.");
    }
    // One host instant serves all the clock lookups, so every receiver's clock is judged at the
    // same moment.
    const std::uint64_t now = delegate_.now();
    std::map<DeviceID, SurroundGroupPulsePrepare> prepares;
    std::map<DeviceID, DistributedAudioClockMapping> mappings;
    for (const auto& participant : plan.participants) {
        const auto& receiver = participant.receiverID;
        const auto binding = delegate_.receiverBinding(receiver);
        // Without a binding or a session token no clock is asked for, and the receiver ends in the
        // same refusal as one without a usable clock. An update therefore implies both, which is
        // why they are dereferenced below without another test.
        const auto update =
            binding && binding->audioSessionToken
                ? delegate_.synchronizedUpdate(receiver, binding->deviceSessionID, now)
                : std::nullopt;
        if (!update) {
            return publish(delegate_.displayName(receiver) +
                           "의 공통 시계를 다시 확인하는 중입니다.");
        }
        auto prepare =
            plan.makePrepare(participant, binding->deviceSessionID, *binding->audioSessionToken,
                             update->generation, update->calibrationID, authorization, true, true);
        try {
            prepare.validate();
        } catch (const SurroundGroupPulseError&) {
            return publish(delegate_.displayName(receiver) +
                           "의 오디오·시계 세션을 안전하게 묶지 못했습니다.");
        }
        prepares.insert_or_assign(receiver, std::move(prepare));
        // This mapping comes from the same update as the generation and calibration in the
        // prepare, so finish maps the render start back with the calibration the receiver was
        // prepared for.
        mappings.insert_or_assign(receiver, update->mapping);
    }
    // A speaker listed twice would collapse into one map entry: three listed with one repeated
    // give two prepares, and the pulse is refused.
    if (prepares.size() != speakers.size()) {
        return publish("모든 펄스 대상의 준비 명령을 만들지 못했습니다.");
    }
    std::optional<SurroundGroupPulseCoordinator> coordinator;
    try {
        coordinator.emplace(plan);
    } catch (const SurroundGroupPulseError&) {
        return publish("동기화 펄스 상태를 시작하지 못했습니다.");
    }
    // The record is filled before the first prepare goes out, because receipts are matched against
    // it and a receipt that finds no record gets its sender disconnected.
    delegate_.record() = ActiveHostSurroundGroupPulse{
        std::move(*coordinator), std::move(prepares), std::move(mappings), {}};
    publish("수신기 " + std::to_string(speakers.size()) +
            "대의 오디오 엔진 준비 응답을 기다리는 중입니다.");
    for (const auto& [receiver, prepare] : delegate_.record()->prepares) {
        send(receiver, {SurroundGroupPulseControl::Prepare{prepare}});
    }
    // The one timeout covers preparation, scheduling and playback; a new
    // pulse's timeout replaces (and so disarms) an earlier one.
    timeout_.cancel();
    // The weak reference keeps a pending timeout from prolonging the flow's life or reaching a
    // destroyed one. The pulse id lets timedOut ignore a task armed for a different pulse.
    timeout_ = mainActor_.postDelayed(kTimeout, [weak = weak_from_this(), pulseID = plan.pulseID] {
        if (auto self = weak.lock()) self->timedOut(pulseID);
    });
}

void SurroundGroupPulseFlow::timedOut(const Uuid& pulseID) {
    if (delegate_.record() && delegate_.record()->coordinator.plan().pulseID == pulseID) {
        cancel(true, "동기화 펄스 응답 시간이 지나 안전하게 중지했습니다.");
    }
}

void SurroundGroupPulseFlow::handleReceipt(const SurroundGroupPulseReceipt& receipt,
                                           const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    try {
        receipt.validate();
    } catch (const SurroundGroupPulseError&) {
        return delegate_.cleanupReceiver(sender, "올바르지 않은 동기화 펄스 응답을 차단했습니다.");
    }
    if (receipt.receiverID != sender) {
        return delegate_.cleanupReceiver(sender,
                                         "다른 기기를 사칭한 동기화 펄스 응답을 차단했습니다.");
    }
    // This has to come before the match below: after a cancel the record is empty, and a receiver
    // whose answer was already on its way would otherwise be disconnected for it.
    if (cancelled_.matches(receipt, delegate_.now())) return;
    const SurroundGroupPulsePrepare* prepare = nullptr;
    if (delegate_.record()) {
        if (auto found = delegate_.record()->prepares.find(receipt.receiverID);
            found != delegate_.record()->prepares.end()) {
            prepare = &found->second;
        }
    }
    // The ids and the role must equal those in this receiver's own prepare, so an answer to an
    // earlier pulse or session cannot advance this one. Without a running pulse the pointer is
    // null and the receipt is refused here as well.
    if (!prepare || receipt.groupID != prepare->groupID || receipt.pulseID != prepare->pulseID ||
        receipt.challengeID != prepare->challengeID || receipt.sessionID != prepare->sessionID ||
        receipt.channelRole != prepare->channelRole) {
        return delegate_.cleanupReceiver(
            sender, "현재 그룹과 일치하지 않는 동기화 펄스 응답을 차단했습니다.");
    }
    // The coordinator can throw, so the receipt is recorded in a copy and the stored pulse stays
    // unchanged unless it is accepted.
    auto working = *delegate_.record();
    try {
        working.coordinator.record(receipt);
    } catch (const SurroundGroupPulseError&) {
        // The sender is a participant, so its cleanup already stops the pulse
        // with its own text; this cancel then only words why.
        delegate_.cleanupReceiver(sender, "허용되지 않은 동기화 펄스 상태 전이를 차단했습니다.");
        return cancel(true, "동기화 펄스 응답 순서가 올바르지 않아 중지했습니다.");
    }
    // Added before the copy is written back, so the start times are still there when finish
    // computes the spread.
    if (receipt.phase == Phase::started) working.startedReceipts.insert_or_assign(sender, receipt);
    delegate_.record() = working;

    const auto& coordinator = working.coordinator;
    const auto participants = std::to_string(coordinator.plan().participantIDs().size());
    switch (receipt.phase) {
        case Phase::ready:
            publish("펄스 준비 " + std::to_string(coordinator.readyReceiverIDs().size()) + "/" +
                    participants);
            // The receipt's phase is the sender's, the coordinator's is the group's. With three
            // participants the first two ready answers only raise the count, and the third leads
            // to scheduling.
            if (coordinator.phase() == CoordinatorPhase::ready) scheduleStart(std::move(working));
            return;
        case Phase::scheduled:
            return publish(delegate_.displayName(sender) + " 예약 완료 · 공통 시각 대기");
        case Phase::started:
            return publish("동기화 펄스 재생 중 · 시작 응답 " +
                           std::to_string(coordinator.startedReceiverIDs().size()) + "/" +
                           participants);
        case Phase::completed:
            if (coordinator.phase() != CoordinatorPhase::completed) {
                return publish("펄스 완료 " +
                               std::to_string(coordinator.completedReceiverIDs().size()) + "/" +
                               participants);
            }
            // The copy already holds this last receipt and does not depend on the record, which
            // finish empties before it reads the start times.
            return finish(working);
        case Phase::cancelled:
            return cancel(true, "수신 기기에서 동기화 펄스가 중지되었습니다.");
        // One receiver's refusal or failure ends the pulse for the whole group; the cancel goes to
        // each participant, the sender included.
        case Phase::rejected:
        case Phase::failed:
            return cancel(true, delegate_.displayName(sender) + " 동기화 펄스 실패: " +
                                    surroundGroupPulseFailureText(receipt.failure));
    }
}

void SurroundGroupPulseFlow::scheduleStart(ActiveHostSurroundGroupPulse working) {
    std::uint64_t target = 0;
    try {
        // The lead is added on the host clock: a current time of 5,000,000,000 ns gives a target
        // of 6,000,000,000 ns. It is the time the start messages have to arrive.
        target = working.coordinator.scheduleStart(delegate_.now(), kStartLeadNanoseconds);
    } catch (const SurroundGroupPulseError&) {
        return cancel(true, "안전한 미래 재생 시각을 만들지 못했습니다.");
    }
    // Written back before any start is sent, so the receivers' next receipts meet the coordinator
    // that has already scheduled.
    delegate_.record() = working;
    publish("모든 기기 준비 완료 · 1초 뒤 공통 시각에 예약 재생합니다.");
    for (const auto& [receiver, prepare] : working.prepares) {
        const auto start = SurroundGroupPulseStart::answering(prepare, target);
        try {
            start.validate();
        } catch (const SurroundGroupPulseError&) {
            // Receivers earlier in the loop may already hold a start; the cancel reaches them too.
            // The loop walks the local copy, so emptying the record here does not disturb it.
            return cancel(true, "공통 시작 명령을 안전하게 만들지 못했습니다.");
        }
        send(receiver, {SurroundGroupPulseControl::StartAt{start}});
    }
}

void SurroundGroupPulseFlow::finish(const ActiveHostSurroundGroupPulse& working) {
    // Timeout and record are cleared before the result is published, so a reader of that last
    // status finds no pulse running.
    timeout_.cancel();
    delegate_.record().reset();
    const auto spread = surroundPulseRenderStartSpreadMilliseconds(working);
    std::string spreadText = "미확인";
    if (spread) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3fms", *spread);
        spreadText = text;
    }
    publish("수신기 " + std::to_string(working.coordinator.plan().participantIDs().size()) +
            "대 예약 재생 완료 · 오디오 렌더 시작 편차 " + spreadText + " · 실제 음향 편차 미측정");
}

void SurroundGroupPulseFlow::cancel(bool sendCancel, std::optional<std::string> status) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    timeout_.cancel();
    if (!delegate_.record()) {
        if (status) publish(std::move(*status));
        return;
    }
    // The record is emptied before anything is sent or published. A cancel called again from
    // within one of those calls then finds no pulse and sends no second round.
    const auto cancelled = std::move(*delegate_.record());
    delegate_.record().reset();
    std::vector<SurroundGroupPulsePrepare> prepares;
    for (const auto& [_, prepare] : cancelled.prepares) prepares.push_back(prepare);
    // Remembered even when no cancel is sent, since receipts can be under way in either case.
    cancelled_.remember(prepares, delegate_.now());
    if (sendCancel) {
        for (const auto& prepare : prepares) {
            send(
                prepare.receiverID,
                {SurroundGroupPulseControl::Cancel{SurroundGroupPulseCancel::cancelling(prepare)}});
        }
    }
    if (status) publish(std::move(*status));
}

}  // namespace quorvel
