/*
 * Adds the speaker role to a receiver that already works as a display, keeping its session and its
 * picture. A request goes out over the receiver's pairing and waits for an answer under one timer;
 * an accepted answer widens the roles in the receiver's record and starts a second timer for the
 * audio channel. If that channel fails while the display is ready, the receiver is marked for a
 * retry, which sends the record's request again. Progress lives partly in private maps keyed by
 * receiver and partly in published sets, so both must change together. A separate mark remembers
 * that program audio should start once the speaker is ready.
 */
#include "app/model/connection/speaker_role_upgrade.hpp"

#include <utility>

#include "app/model/connection/pending_receiver_traits.hpp"
#include "app/model/connection/session_mode_controller.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "core/protocol/device_session_error.hpp"
#include "core/protocol/device_session_policies.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel {

namespace {

using Phase = DeviceSessionConnectionPhase;

// Constants ending in Text become the status message. Those ending in Reason are handed to
// cleanupReceiver when a connection is ended, except kRegroupingAudioReason, which goes to
// stopProgramAudio.
constexpr const char* kUpgradeNotOfferedText =
    "화면 연결이 완전히 준비된 iPhone/iPad에서만 스피커를 바로 추가할 수 있습니다.";
constexpr const char* kRequestInvalidText = "안전한 스피커 역할 요청을 만들지 못했습니다.";
constexpr const char* kAnswerOverdueText =
    "스피커 추가 응답 시간이 지났습니다. 화면은 계속 사용할 수 있으며 다시 시도할 수 있습니다.";
constexpr const char* kInvalidAnswerReason = "올바르지 않은 기기 역할 승격 응답을 차단했습니다.";
constexpr const char* kUpgradeStateMismatchReason =
    "기기 역할 승격 상태가 일치하지 않아 연결을 안전하게 종료했습니다.";
constexpr const char* kRegroupingAudioReason =
    "새 스피커를 포함하도록 기존 오디오 그룹을 안전하게 다시 구성합니다.";
constexpr const char* kUnsupportedText =
    "이 기기는 현재 스피커 역할 추가를 지원하지 않습니다. 화면 연결은 유지됩니다.";
constexpr const char* kNotNowText =
    "현재 연결 상태에서는 스피커를 추가할 수 없습니다. 화면 연결은 유지됩니다.";
constexpr const char* kRetryNotOfferedText =
    "화면이 유지된 스피커 준비 실패 상태에서만 다시 시도할 수 있습니다.";
constexpr const char* kPreparationOverdueText =
    "스피커 통로 준비 시간이 지났습니다. 화면은 계속 사용할 수 있으며 다시 시도할 수 있습니다.";
constexpr const char* kRoleStateInvalidReason =
    "기기 역할 상태가 올바르지 않아 연결을 종료했습니다.";
constexpr const char* kTransportFailedReason =
    "요청한 기기 역할의 전송 통로를 준비하지 못해 연결을 종료했습니다.";

}  // namespace

// The publisher, connection and audio seam are held by reference, so they must outlive this
// object. Both timer maps run on the same main actor.
SpeakerRoleUpgrade::SpeakerRoleUpgrade(MainActor& mainActor, HostStatePublisher& publisher,
                                       ConnectionController& connection,
                                       ProgramAudioSeam& programAudio)
    : publisher_(publisher),
      connection_(connection),
      programAudio_(programAudio),
      speakerRoleUpgradeTimeoutTasks_(mainActor),
      speakerRolePreparationTimeoutTasks_(mainActor) {}

const HostPublishedState& SpeakerRoleUpgrade::state() const {
    return publisher_.state();
}

void SpeakerRoleUpgrade::setStatus(std::string text) {
    publisher_.publish([&](HostPublishedState& s) { s.statusMessage = std::move(text); });
}

std::string SpeakerRoleUpgrade::name(const DeviceID& receiver) const {
    return deviceDisplayName(state(), receiver);
}

const PendingReceiver* SpeakerRoleUpgrade::record(const DeviceID& receiver) const {
    return recordOf(connection_.pending(), receiver);
}

// A receiver with a request still outstanding is refused here, so a second one cannot be sent
// before the first is answered, times out or is cleared.
bool SpeakerRoleUpgrade::isSpeakerRoleUpgradeAvailable(const DeviceID& receiver) const {
    if (!state().isRunning || state().speakerRoleUpgradeReceiverIDs.contains(receiver)) {
        return false;
    }
    const PendingReceiver* pending = record(receiver);
    if (pending == nullptr || !pending->descriptor) return false;
    const auto& session = pending->connectionState;
    // Display must be the only active role and already ready: active {display} with ready
    // {display} passes, while active {display, audio} fails because the speaker has been added
    // already. A degraded session still qualifies.
    return session.activeRoles() == DeviceSessionRoles::display &&
           session.readyRoles() == session.activeRoles() &&
           (session.phase() == Phase::ready || session.phase() == Phase::degraded) &&
           isMobile(*pending);
}

void SpeakerRoleUpgrade::requestSpeakerRoleUpgrade(const DeviceID& receiver) {
    if (!isSpeakerRoleUpgradeAvailable(receiver)) return setStatus(kUpgradeNotOfferedText);
    // The availability check above has just found this record, so the pointer is not null here.
    const PendingReceiver& pending = *record(receiver);
    const DeviceSessionRequest& current = pending.connectionState.request();
    // Keeps the id of the running session and only widens its roles, for example {display} to
    // {display, audio}. The answer can then be matched to this session.
    const DeviceSessionRequest request{current.id, receiver,
                                       current.roles.unioned(DeviceSessionRoles::audio)};
    try {
        request.validate();
    } catch (const DeviceSessionError&) {
        return setStatus(kRequestInvalidText);
    }
    // The request is stored, published and timed before the message leaves at the end, so an
    // answer always finds its outstanding entry.
    speakerRoleUpgradeRequests_.insert_or_assign(receiver, request);
    publisher_.publish(
        [&](HostPublishedState& s) { s.speakerRoleUpgradeReceiverIDs.insert(receiver); });
    // The timer holds only a weak reference, so a pending timeout does not keep this object alive.
    std::weak_ptr<SpeakerRoleUpgrade> weak = weak_from_this();
    speakerRoleUpgradeTimeoutTasks_.schedule(
        receiver, SessionModeController::kUpgradeAnswerTimeout, [weak, receiver, request] {
            auto self = weak.lock();
            if (!self) return;
            auto found = self->speakerRoleUpgradeRequests_.find(receiver);
            // Acts only if the very request this timer was armed for is still outstanding; one
            // that was answered or replaced by a different one is left alone.
            if (found == self->speakerRoleUpgradeRequests_.end() || found->second != request) {
                return;
            }
            self->clearSpeakerRoleUpgradeState(receiver);
            self->setStatus(kAnswerOverdueText);
        });
    setStatus(name(receiver) + " 화면은 유지한 채 스피커 역할을 추가하는 중입니다.");
    pending.pairing->sendSecureMessage(
        ControlMessage::make<ControlMessage::Kind::beginDeviceSession>(request));
}

// Ends the wait for an answer, whatever the outcome: the stored request, its 8 s timer and the
// published mark go together. It publishes only when the mark is present, so repeated calls cause
// no needless state change.
void SpeakerRoleUpgrade::clearSpeakerRoleUpgradeState(const DeviceID& receiver) {
    speakerRoleUpgradeRequests_.erase(receiver);
    speakerRoleUpgradeTimeoutTasks_.cancel(receiver);
    if (state().speakerRoleUpgradeReceiverIDs.contains(receiver)) {
        publisher_.publish(
            [&](HostPublishedState& s) { s.speakerRoleUpgradeReceiverIDs.erase(receiver); });
    }
}

void SpeakerRoleUpgrade::handleDeviceSessionRoleUpgradeResult(
    const DeviceSessionRoleUpgradeResult& result, const DeviceID& sender) {
    // Empty when no request is waiting, for instance after the answer timer has fired; the policy
    // below is given that case too.
    std::optional<DeviceSessionRequest> outstanding;
    if (auto found = speakerRoleUpgradeRequests_.find(sender);
        found != speakerRoleUpgradeRequests_.end()) {
        outstanding = found->second;
    }
    // Without a record there is nothing to answer for, and nothing to end.
    const PendingReceiver* sending = record(sender);
    if (sending == nullptr) return;
    auto disposition = DeviceSessionRoleUpgradeResponsePolicy::disposition(
        result, sending->connectionState.request().id, outstanding);
    // An answer must come from the receiver it names.
    if (result.request.receiverID != sender) {
        // This overrides even a stale verdict, so an answer naming another receiver ends the
        // sender's connection instead of being ignored.
        disposition = DeviceSessionRoleUpgradeResponseDisposition::invalid;
    }
    switch (disposition) {
        case DeviceSessionRoleUpgradeResponseDisposition::stale:
            // A stale answer changes nothing: a request still waiting keeps its entry and its
            // timer.
            return;
        case DeviceSessionRoleUpgradeResponseDisposition::invalid:
            return connection_.cleanupReceiver(sender, kInvalidAnswerReason, true);
        case DeviceSessionRoleUpgradeResponseDisposition::current:
            break;
    }
    // Cleared before acceptance is looked at, so a refusal also frees the receiver for another
    // attempt. The record is untouched until then, which is why a refusal leaves the display as it
    // was.
    clearSpeakerRoleUpgradeState(sender);
    if (!result.accepted) {
        if (result.failure == DeviceSessionRoleUpgradeFailure::unsupportedRoles) {
            setStatus(kUnsupportedText);
        } else {
            setStatus(kNotNowText);
        }
        return;
    }
    const PendingReceiver* pending = record(sender);
    if (pending == nullptr) return;
    const DeviceSessionRoles supported =
        DeviceSessionRoleSupport::supportedRoles(platformOf(*pending));
    // The exception is caught inside the edit and carried out as a flag, so it never passes
    // through updatePending, and the cleanup runs only after the edit has finished.
    bool upgraded = true;
    connection_.updatePending(sender, [&](PendingReceiver& edited) {
        try {
            edited.connectionState.upgrade(result.request, supported);
        } catch (const DeviceSessionError&) {
            upgraded = false;
        }
    });
    if (!upgraded) {
        return connection_.cleanupReceiver(sender, kUpgradeStateMismatchReason, true);
    }
    // Audio already playing is stopped so that its group can be formed again with the new speaker
    // in it.
    if (programAudio_.isProgramAudioEnabled()) {
        programAudio_.stopProgramAudio(kRegroupingAudioReason);
    }
    // The mark is set whether or not audio was playing, and takeProgramAudioStart consumes it
    // later.
    speakerRoleUpgradeAutoStartReceiverIDs_.insert(sender);
    armSpeakerRolePreparationTimeout(sender);
    setStatus(name(sender) + " 화면은 유지 중 · 스피커 보안 통로를 준비하는 중입니다.");
}

void SpeakerRoleUpgrade::clearPreparationFailure(const DeviceID& receiver) {
    if (state().speakerRolePreparationFailedReceiverIDs.contains(receiver)) {
        publisher_.publish([&](HostPublishedState& s) {
            s.speakerRolePreparationFailedReceiverIDs.erase(receiver);
        });
    }
}

// Starts a fresh 12 s wait for the audio channel, replacing an earlier timer and removing an old
// failure mark, which also withdraws the retry offer while the wait runs.
void SpeakerRoleUpgrade::armSpeakerRolePreparationTimeout(const DeviceID& receiver) {
    clearPreparationFailure(receiver);
    speakerRolePreparationTimeoutTasks_.cancel(receiver);
    const PendingReceiver* pending = record(receiver);
    if (pending == nullptr) return;
    // Remembered so that a timer armed for one session does nothing to a later session of the same
    // receiver.
    const Uuid sessionID = pending->connectionState.request().id;
    std::weak_ptr<SpeakerRoleUpgrade> weak = weak_from_this();
    speakerRolePreparationTimeoutTasks_.schedule(
        receiver, SessionModeController::kSpeakerPreparationTimeout, [weak, receiver, sessionID] {
            auto self = weak.lock();
            if (!self) return;
            const PendingReceiver* now = self->record(receiver);
            if (now == nullptr) return;
            const auto& session = now->connectionState;
            // Active {display, audio} with ready {display} counts as still preparing; once ready
            // is {display, audio}, the timer does nothing.
            const bool stillPreparing =
                session.request().id == sessionID &&
                session.activeRoles().contains(DeviceSessionRoles::audio) &&
                session.readyRoles().contains(DeviceSessionRoles::display) &&
                !session.readyRoles().contains(DeviceSessionRoles::audio);
            if (!stillPreparing) return;
            self->speakerRoleUpgradeAutoStartReceiverIDs_.erase(receiver);
            self->failSpeakerRolePreparation(
                DeviceSessionRoles::audio, receiver,
                DeviceSessionConnectionFailure::audioTransportUnavailable);
            // Set after the failure handling, so the overdue text replaces the status that
            // handling has just shown.
            self->setStatus(kPreparationOverdueText);
        });
}

// Records that roles could not be prepared, then decides between keeping the display with a retry
// offer and ending the connection. A record that rejects the change is ended as well.
void SpeakerRoleUpgrade::failSpeakerRolePreparation(DeviceSessionRoles failedRoles,
                                                    const DeviceID& receiver,
                                                    DeviceSessionConnectionFailure failure) {
    if (record(receiver) == nullptr) return;
    bool marked = true;
    connection_.updatePending(receiver, [&](PendingReceiver& edited) {
        try {
            edited.connectionState.markUnavailable(failedRoles, failure);
        } catch (const DeviceSessionError&) {
            marked = false;
        }
    });
    if (!marked) {
        return connection_.cleanupReceiver(receiver, kRoleStateInvalidReason, true);
    }
    const auto& session = record(receiver)->connectionState;
    // The retry is offered only if the speaker failed while the display is active and ready. A
    // speaker-only receiver skips this block and is judged by the phase check below.
    if (failedRoles.contains(DeviceSessionRoles::audio) &&
        session.activeRoles().contains(DeviceSessionRoles::display) &&
        session.readyRoles().contains(DeviceSessionRoles::display)) {
        speakerRoleUpgradeAutoStartReceiverIDs_.erase(receiver);
        speakerRolePreparationTimeoutTasks_.cancel(receiver);
        publisher_.publish([&](HostPublishedState& s) {
            s.speakerRolePreparationFailedReceiverIDs.insert(receiver);
        });
        setStatus(name(receiver) + " 화면은 유지 중 · 스피커 통로를 다시 준비할 수 있습니다.");
    }
    if (session.phase() == Phase::failed) {
        connection_.cleanupReceiver(receiver, kTransportFailedReason, true);
    }
}

// The published failure mark alone is not enough: the record must still need audio recovery, so a
// mark left from an earlier state does not offer a retry.
bool SpeakerRoleUpgrade::isSpeakerRolePreparationRetryAvailable(const DeviceID& receiver) const {
    if (!state().isRunning || !state().speakerRolePreparationFailedReceiverIDs.contains(receiver)) {
        return false;
    }
    const PendingReceiver* pending = record(receiver);
    return pending != nullptr &&
           DeviceSessionRolePreparationRecoveryPolicy::needsAudioRecovery(
               pending->connectionState) &&
           pending->descriptor && isMobile(*pending);
}

void SpeakerRoleUpgrade::retrySpeakerRolePreparation(const DeviceID& receiver) {
    if (!isSpeakerRolePreparationRetryAvailable(receiver)) return setStatus(kRetryNotOfferedText);
    // The old transport goes before the request is sent, so the new preparation does not start on
    // top of the failed channel.
    programAudio_.dropAudioTransport(receiver);
    // The channel's port and token are the program-audio orchestration's;
    // dropping its transport above forgets them.
    connection_.publishDeviceSessionSummaries();
    // Set again because the failure path erased it; without it, program audio would not start
    // after a successful retry.
    speakerRoleUpgradeAutoStartReceiverIDs_.insert(receiver);
    armSpeakerRolePreparationTimeout(receiver);
    setStatus(name(receiver) + " 화면은 유지 중 · 스피커 통로를 다시 준비하는 중입니다.");
    const PendingReceiver& pending = *record(receiver);
    // The accepted upgrade already put audio into the record's request, so it is sent unchanged.
    // It is not entered as an outstanding upgrade, so only the preparation timer watches over it.
    pending.pairing->sendSecureMessage(
        ControlMessage::make<ControlMessage::Kind::beginDeviceSession>(
            pending.connectionState.request()));
}

// Ends the wait but leaves the start mark in place, since takeProgramAudioStart still has to read
// it.
void SpeakerRoleUpgrade::speakerRoleReady(const DeviceID& receiver) {
    speakerRolePreparationTimeoutTasks_.cancel(receiver);
    clearPreparationFailure(receiver);
}

bool SpeakerRoleUpgrade::takeProgramAudioStart(const DeviceID& receiver) {
    // Erasing returns how many entries were removed, so the first call after a mark gives true and
    // the next gives false, and one upgrade starts audio at most once.
    return speakerRoleUpgradeAutoStartReceiverIDs_.erase(receiver) > 0;
}

// Drops both timers and all marks of this receiver, so a later session with the same ID begins
// without leftovers.
void SpeakerRoleUpgrade::receiverEnded(const DeviceID& receiver) {
    clearSpeakerRoleUpgradeState(receiver);
    speakerRolePreparationTimeoutTasks_.cancel(receiver);
    speakerRoleUpgradeAutoStartReceiverIDs_.erase(receiver);
    clearPreparationFailure(receiver);
}

// Covers all receivers at once by cancelling both kinds of timer and emptying the private state;
// it publishes nothing itself.
void SpeakerRoleUpgrade::stop() {
    speakerRoleUpgradeTimeoutTasks_.cancelAll();
    speakerRolePreparationTimeoutTasks_.cancelAll();
    speakerRoleUpgradeRequests_.clear();
    speakerRoleUpgradeAutoStartReceiverIDs_.clear();
}

}  // namespace quorvel
