// Starting the speaker group, one step at a time: the checks, the
// configurations and the plan, the session opened on every speaker and
// handed to the clock binding, and the capture once the clocks hold.

#include "app/model/program_audio/program_audio_group_start.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/program_audio/program_audio_clock_binder.hpp"
#include "app/model/program_audio/program_audio_context.hpp"
#include "app/model/program_audio/program_audio_group_layout.hpp"
#include "app/model/program_audio/program_audio_group_session.hpp"
#include "app/model/program_audio/program_audio_media_road.hpp"
#include "app/model/program_audio/program_audio_skins.hpp"
#include "app/model/program_audio/program_audio_speaker_channels.hpp"
#include "core/protocol/device_session_policies.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/user_error_text.hpp"

namespace quorvel {

// Runs a start as a walk over the group's startStep: startProgramAudioGroup() empties the draft
// and repeats advance() until a step returns false. The steps before openSession() collect their
// results in draft_, so a refusal there leaves the group's session fields as they were and only
// sets the step and the status line. openSession() copies the draft into the group and publishes
// the sound as on. The walk then rests until startCaptureWhenSynchronized() re-enters it for the
// capture step. The set of pending audio-only receivers lives beside the walk and can trigger it.
ProgramAudioGroupStart::ProgramAudioGroupStart(ProgramAudioContext& context,
                                               const ProgramAudioGroupLayout& layout,
                                               ProgramAudioClockBinder& clock,
                                               ProgramAudioMediaRoad& road,
                                               ProgramAudioSkins& skins)
    : context_(context), layout_(layout), clock_(clock), road_(road), skins_(skins) {}

void ProgramAudioGroupStart::startProgramAudioGroup() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    if (context_.state().programAudioEnabled) return;
    draft_ = Draft{};
    // Must be read before the step is overwritten just below: checkAvailability() needs to know
    // that this call repeats a start that was already held.
    draft_.wasHeld = isStartHeldForRoomMeasurement();
    context_.group.startStep = ProgramAudioStartStep::checkingAvailability;
    while (advance()) {
    }
}

bool ProgramAudioGroupStart::advance() {
    using Step = ProgramAudioStartStep;
    // A reference into the group, so fail(), checkAvailability() and bindClocks() write the same
    // step. When a check returns false, advance() leaves without touching what they set.
    Step& step = context_.group.startStep;
    switch (step) {
        case Step::idle:
        case Step::heldForRoomMeasurement:
        case Step::awaitingSynchronization:
        case Step::playing:
            return false;
        case Step::checkingAvailability:
            if (!checkAvailability()) return false;
            step = Step::buildingConfigurations;
            return true;
        case Step::buildingConfigurations:
            if (!buildConfigurations()) return false;
            step = Step::planningTiming;
            return true;
        case Step::planningTiming:
            if (!planTiming()) return false;
            step = Step::openingSession;
            return true;
        case Step::openingSession:
            openSession();
            step = Step::bindingClocks;
            return true;
        case Step::bindingClocks:
            // The clocks bind on their own chain; the dispatcher comes back
            // with each speaker's confirmation.
            bindClocks();
            return false;
        case Step::startingCapture:
            // The dereference relies on startCaptureWhenSynchronized(), which checked the session
            // before it set this step. The step stays here until the media road's captureStarted()
            // sets it to playing.
            road_.startCapture(*context_.group.sessionID);
            return false;
    }
    return false;
}

// Returns false in every case, so a failing step can end the walk with a single return statement.
bool ProgramAudioGroupStart::fail(const std::string& text) {
    context_.group.startStep = ProgramAudioStartStep::idle;
    context_.setStatusText(text);
    return false;
}

bool ProgramAudioGroupStart::checkAvailability() {
    auto reason = layout_.programAudioUnavailableReason();
    if (!reason) return true;
    // The speakers would play into the measuring microphone; the user asked
    // for sound, so it comes once the measurement is over.
    const bool measuring = context_.delegate.roomMeasurementRunning();
    // A refusal ends either held or idle. With a measurement running, or with a start that was
    // held before this call, the step is heldForRoomMeasurement and can be resumed later;
    // otherwise it is idle and the request is over.
    context_.group.startStep = measuring || draft_.wasHeld
                                   ? ProgramAudioStartStep::heldForRoomMeasurement
                                   : ProgramAudioStartStep::idle;
    context_.setStatusText(*reason);
    return false;
}

bool ProgramAudioGroupStart::buildConfigurations() {
    // Each start gets a new identifier. Later answers carry it, and comparing it with the group's
    // session is how an answer for an earlier start is recognized.
    draft_.sessionID = Uuid::random();
    auto configurations = layout_.buildProgramAudioConfigurations(draft_.sessionID);
    // An empty map counts as a failure too: a session without receivers could not pass the empty
    // check in startCaptureWhenSynchronized().
    if (!configurations || configurations->empty()) {
        return fail("컴퓨터 소리 채널 배치를 안전하게 만들지 못했습니다.");
    }
    draft_.configurations = std::move(*configurations);
    return true;
}

bool ProgramAudioGroupStart::planTiming() {
    const Uuid& sessionID = draft_.sessionID;
    try {
        draft_.mac = layout_.makeMacLocalProgramAudioConfiguration(sessionID);
        draft_.plan = layout_.computeProgramAudioTimingPlan(draft_.configurations);
        // The delays reach the pipeline here, while the capture is started only after the clocks
        // have been confirmed.
        road_.applyProgramAudioTimingPlan(draft_.plan);
        std::vector<SurroundRecoverySpeaker> speakers;
        for (const auto& [receiver, configuration] : draft_.configurations) {
            speakers.push_back({receiver, configuration.channelRole,
                                SurroundSpeakerRecoveryPhase::active, std::nullopt});
        }
        // Every speaker enters the coordinator as active, and a speaker that drops out later
        // leaves the others playing with their assignments unchanged.
        draft_.coordinator.emplace(sessionID, speakers,
                                   MissingSurroundChannelPolicy::continueWithoutChannel,
                                   SurroundTopologyChangePolicy::preserveAssignments);
    } catch (const ProgramAudioBroadcasterError& error) {
        // This case gets its own text because the user can act on it, by refreshing the connection
        // and trying again. Other errors show their own description.
        if (error.errorCase() == ProgramAudioBroadcasterErrorCase::unknownEndpoint) {
            return fail(
                "일부 기기의 암호화 오디오 통로가 종료되어 다시 준비하고 있습니다. 연결 상태를 "
                "새로고침한 뒤 재시도하세요.");
        }
        return fail("오디오 그룹 시작 실패: " + userErrorText(error));
    } catch (const std::exception& error) {
        return fail("오디오 그룹 시작 실패: " + userErrorText(error));
    }
    return true;
}

void ProgramAudioGroupStart::openSession() {
    ProgramAudioGroupSession& group = context_.group;
    const Uuid sessionID = draft_.sessionID;
    // The capture waits until each active receiver has an entry here. An entry left from an
    // earlier session would count as a report for this one.
    group.reportedOutputLatencyMilliseconds.clear();
    skins_.resetProgramAudioSkinAnalysis();
    if (context_.services.platform.analyzer) context_.services.platform.analyzer->begin(sessionID);
    group.sessionID = sessionID;
    group.activeReceiverIDs.clear();
    // The active set is filled from the same map as the configurations, so both start out with the
    // same receivers.
    for (const auto& [receiver, configuration] : draft_.configurations) {
        group.activeReceiverIDs.insert(receiver);
    }
    group.readyReceiverIDs.clear();
    group.timingPlan = draft_.plan;
    group.configurationsByReceiver = draft_.configurations;
    group.macLocalConfiguration = draft_.mac;
    group.recoveryCoordinator = std::move(draft_.coordinator);
    road_.channels().resetPacketDropCount();
    // From here startProgramAudioGroup() returns at once. The group's fields are filled before
    // this, so whoever reacts to the published state finds the new session in place.
    context_.publisher.publish([](HostPublishedState& s) {
        s.programAudioSourceFormat.reset();
        s.macLocalSurroundPlaybackHealth.reset();
        s.programAudioEnabled = true;
        s.programAudioPaused = false;
    });
    // The start messages go out last, after the session and its configurations are stored, so a
    // speaker's answer can be matched against them.
    for (const auto& [receiver, configuration] : group.configurationsByReceiver) {
        context_.send(receiver, ProgramAudioControl{ProgramAudioControl::Start{configuration}});
    }
}

void ProgramAudioGroupStart::bindClocks() {
    // Copied out because the next line empties the draft that holds it. The configurations are
    // already in the group.
    const Uuid sessionID = draft_.sessionID;
    draft_ = Draft{};
    road_.setBroadcasting(false);
    // The step is set before the binder is called: a confirmation that arrived during that call
    // would otherwise be turned away by the step check in startCaptureWhenSynchronized().
    context_.group.startStep = ProgramAudioStartStep::awaitingSynchronization;
    context_.setStatusText("여러 기기의 재생 시각을 안전하게 맞추는 중입니다.");
    clock_.bindProgramAudioClocks(sessionID, context_.group.configurationsByReceiver);
}

// Meant to be called after any single confirmation: it returns quietly until the last condition
// holds. With three speakers of which two are synchronized, the loop returns at the third and a
// later call tries again.
void ProgramAudioGroupStart::startCaptureWhenSynchronized(const Uuid& sessionID) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const ProgramAudioGroupSession& group = context_.group;
    if (group.startStep != ProgramAudioStartStep::awaitingSynchronization ||
        !context_.state().programAudioEnabled || context_.state().programAudioPaused)
        return;
    if (!group.sessionID || *group.sessionID != sessionID || group.activeReceiverIDs.empty())
        return;
    // One reading of the clock serves the whole loop, so all receivers are judged at the same
    // moment.
    const std::uint64_t at = context_.now();
    for (const DeviceID& receiver : group.activeReceiverIDs) {
        if (!group.reportedOutputLatencyMilliseconds.contains(receiver)) return;
        if (!clock_.service().isSynchronized(receiver, sessionID, at)) return;
    }
    // Leaving awaitingSynchronization before advance() makes a further call fail the first check,
    // so the capture is started once.
    context_.group.startStep = ProgramAudioStartStep::startingCapture;
    advance();
}

// Ends in one of three ways: the receiver starts the group, it keeps whatever waiting place it
// has, or it is taken off the waiting list.
void ProgramAudioGroupStart::startProgramAudioForAudioOnlyReceiver(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    const PendingReceiver* pending = context_.record(receiver);
    if (!pending) {
        pendingAudioOnlyStartReceiverIDs_.erase(receiver);
        return;
    }
    const auto action = AudioOnlyProgramAudioStartPolicy::action(
        pending->connectionState, pending->audioTransportReady,
        road_.channels().hasEndpoint(receiver), context_.state().programAudioEnabled);
    if (action == AudioOnlyProgramAudioStartAction::start) {
        // Entered before the attempt, so a start that is refused or held leaves the receiver
        // waiting. Once the group is on, the whole set is cleared, since one session serves all of
        // them.
        pendingAudioOnlyStartReceiverIDs_.insert(receiver);
        startProgramAudioGroup();
        if (context_.state().programAudioEnabled) pendingAudioOnlyStartReceiverIDs_.clear();
        return;
    }
    // With the sound off, a receiver whose only active role is audio may still become ready, so
    // its entry, if it has one, stays. In other cases waiting has no purpose and the entry goes.
    if (!context_.state().programAudioEnabled &&
        pending->connectionState.activeRoles() == DeviceSessionRoles::audio) {
        return;
    }
    pendingAudioOnlyStartReceiverIDs_.erase(receiver);
}

void ProgramAudioGroupStart::resumeStartHeldForRoomMeasurement() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    if (!isStartHeldForRoomMeasurement()) return;
    // Set to idle first, so the new run does not count as held. If the group is still unavailable
    // and no measurement runs, the start ends instead of being held again.
    context_.group.startStep = ProgramAudioStartStep::idle;
    startProgramAudioGroup();
    if (context_.state().programAudioEnabled) pendingAudioOnlyStartReceiverIDs_.clear();
}

bool ProgramAudioGroupStart::isStartHeldForRoomMeasurement() const {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    return context_.group.startStep == ProgramAudioStartStep::heldForRoomMeasurement;
}

void ProgramAudioGroupStart::forgetReceiver(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    pendingAudioOnlyStartReceiverIDs_.erase(receiver);
}

void ProgramAudioGroupStart::clearPendingAudioOnlyStarts() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    pendingAudioOnlyStartReceiverIDs_.clear();
}

// Resets only a held start. A walk that has already opened its session keeps its step here.
void ProgramAudioGroupStart::cancelWaitingStarts() {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    if (isStartHeldForRoomMeasurement()) {
        context_.group.startStep = ProgramAudioStartStep::idle;
    }
    pendingAudioOnlyStartReceiverIDs_.clear();
}

void ProgramAudioGroupStart::resumePendingAudioOnlyStarts(std::set<DeviceID> ready) {
    QUORVEL_ASSERT_ON_QUEUE(context_.services.mainActor);
    pendingAudioOnlyStartReceiverIDs_ = ready;
    // Walks the parameter rather than the member, because the call inside inserts into, erases
    // from and clears the member set.
    for (const DeviceID& receiver : ready) {
        if (context_.state().programAudioEnabled) return;
        startProgramAudioForAudioOnlyReceiver(receiver);
    }
}

}  // namespace quorvel
