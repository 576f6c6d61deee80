// Opening a program-audio session and the one teardown every road that ends
// computer sound goes through.

#include "app/model/program_audio/program_audio_channel_recovery.hpp"
#include "app/model/program_audio/program_audio_clock_binder.hpp"
#include "app/model/program_audio/program_audio_controller.hpp"
#include "app/model/program_audio/program_audio_media_road.hpp"
#include "app/model/program_audio/program_audio_mixer.hpp"
#include "app/model/program_audio/program_audio_skins.hpp"
#include "app/model/program_audio/program_audio_speaker_channels.hpp"
#include "core/protocol/device_session_policies.hpp"
#include "core/support/user_error_text.hpp"

namespace quorvel {

// Builds a complete start in local variables, then writes it into group_, so a failed start leaves
// the running group as it was and shows a status text. The published programAudioEnabled flag is
// the result callers read after a start, which itself returns nothing. Two members remember starts
// still wanted: one flag for a room measurement and one set of audio-only receivers. Teardown
// undoes a start: Stop messages go out first, because they need the session and its members, and
// then group_, clocks, recovery and capture are cleared.
void ProgramAudioController::startProgramAudioGroup() {
    if (state().programAudioEnabled) return;
    if (auto reason = programAudioUnavailableReason()) {
        // The speakers would play into the measuring microphone; the user
        // asked for sound, so it comes once the measurement is over.
        if (delegate_.roomMeasurementRunning()) {
            startHeldForRoomMeasurement_ = true;
        }
        return setStatusText(*reason);
    }
    // Getting past the check uses up the hold; left set, it would start the group again after a
    // later measurement.
    startHeldForRoomMeasurement_ = false;
    const Uuid sessionID = Uuid::random();
    auto configurations = buildProgramAudioConfigurations(sessionID);
    // No layout and an empty one end alike here, before group_ or any speaker has heard of the new
    // session.
    if (!configurations || configurations->empty()) {
        return setStatusText("컴퓨터 소리 채널 배치를 안전하게 만들지 못했습니다.");
    }
    std::optional<MacLocalSurroundPlaybackConfiguration> mac;
    SurroundPlaybackTimingPlan plan;
    std::optional<SurroundGroupRecoveryCoordinator> coordinator;
    try {
        mac = makeMacLocalProgramAudioConfiguration(sessionID);
        plan = computeProgramAudioTimingPlan(*configurations);
        // The road takes the plan while sound is still off. A throw here or in a neighbouring step
        // ends the start with programAudioEnabled still false.
        road_->applyProgramAudioTimingPlan(plan);
        std::vector<SurroundRecoverySpeaker> speakers;
        for (const auto& [receiver, configuration] : *configurations) {
            speakers.push_back({receiver, configuration.channelRole,
                                SurroundSpeakerRecoveryPhase::active, std::nullopt});
        }
        coordinator.emplace(sessionID, speakers,
                            MissingSurroundChannelPolicy::continueWithoutChannel,
                            SurroundTopologyChangePolicy::preserveAssignments);
    } catch (const ProgramAudioBroadcasterError& error) {
        if (error.errorCase() == ProgramAudioBroadcasterErrorCase::unknownEndpoint) {
            return setStatusText(
                "일부 기기의 암호화 오디오 통로가 종료되어 다시 준비하고 있습니다. 연결 상태를 "
                "새로고침한 뒤 재시도하세요.");
        }
        return setStatusText("오디오 그룹 시작 실패: " + userErrorText(error));
    } catch (const std::exception& error) {
        return setStatusText("오디오 그룹 시작 실패: " + userErrorText(error));
    }

    group_.reportedOutputLatencyMilliseconds.clear();
    skins_->resetProgramAudioSkinAnalysis();
    if (services_.platform.analyzer) services_.platform.analyzer->begin(sessionID);
    group_.sessionID = sessionID;
    // The active set becomes the keys of the configurations: with A and B configured it is {A, B},
    // while the ready set starts empty.
    group_.activeReceiverIDs.clear();
    for (const auto& [receiver, configuration] : *configurations) {
        group_.activeReceiverIDs.insert(receiver);
    }
    group_.readyReceiverIDs.clear();
    group_.timingPlan = plan;
    group_.configurationsByReceiver = *configurations;
    group_.macLocalConfiguration = mac;
    group_.recoveryCoordinator = std::move(coordinator);
    road_->channels().resetPacketDropCount();
    // Published after group_ is filled, so code that sees programAudioEnabled finds the session,
    // plan and configurations in place.
    publisher_.publish([](HostPublishedState& s) {
        s.programAudioSourceFormat.reset();
        s.macLocalSurroundPlaybackHealth.reset();
        s.programAudioEnabled = true;
        s.programAudioPaused = false;
    });
    for (const auto& [receiver, configuration] : group_.configurationsByReceiver) {
        send(receiver, ProgramAudioControl{ProgramAudioControl::Start{configuration}});
    }
    // The start ends with broadcasting off and capture not started; the speakers have their Start
    // message, and binding the clocks is the last step.
    road_->setBroadcasting(false);
    group_.captureStarted = false;
    setStatusText("여러 기기의 재생 시각을 안전하게 맞추는 중입니다.");
    clock_->bindProgramAudioClocks(sessionID, group_.configurationsByReceiver);
}

void ProgramAudioController::startProgramAudioForAudioOnlyReceiver(const DeviceID& receiver) {
    const PendingReceiver* pending = record(receiver);
    if (!pending) {
        pendingAudioOnlyStartReceiverIDs_.erase(receiver);
        return;
    }
    const auto action = AudioOnlyProgramAudioStartPolicy::action(
        pending->connectionState, pending->audioTransportReady,
        road_->channels().hasEndpoint(receiver), state().programAudioEnabled);
    // The receiver is noted before the attempt, so a start that fails leaves it waiting. One
    // success serves the whole group and empties the set.
    if (action == AudioOnlyProgramAudioStartAction::start) {
        pendingAudioOnlyStartReceiverIDs_.insert(receiver);
        startProgramAudioGroup();
        if (state().programAudioEnabled) pendingAudioOnlyStartReceiverIDs_.clear();
        return;
    }
    // With sound off, a receiver whose active roles are exactly audio keeps its place in the set.
    // One with audio and display, or one met while sound already plays, is taken out below.
    if (!state().programAudioEnabled &&
        pending->connectionState.activeRoles() == DeviceSessionRoles::audio) {
        return;
    }
    pendingAudioOnlyStartReceiverIDs_.erase(receiver);
}

void ProgramAudioController::resumeStartHeldForRoomMeasurement() {
    if (!startHeldForRoomMeasurement_) return;
    // Cleared before the start, because the start sets it again if another measurement is running.
    startHeldForRoomMeasurement_ = false;
    startProgramAudioGroup();
    if (state().programAudioEnabled) pendingAudioOnlyStartReceiverIDs_.clear();
}

void ProgramAudioController::switchProgramAudioOff() {
    // Both memories of a wanted start go first, so switching off is not undone by a held or
    // waiting one.
    startHeldForRoomMeasurement_ = false;
    pendingAudioOnlyStartReceiverIDs_.clear();
    teardown("컴퓨터 소리 전송을 끕니다.");
}

void ProgramAudioController::resumePendingAudioOnlyStarts(std::set<DeviceID> ready) {
    pendingAudioOnlyStartReceiverIDs_ = ready;
    // Walks the parameter's own copy, since each call may erase from or clear the member set. It
    // stops once sound is on, as one start covers the group.
    for (const DeviceID& receiver : ready) {
        if (state().programAudioEnabled) return;
        startProgramAudioForAudioOnlyReceiver(receiver);
    }
}

void ProgramAudioController::teardown(std::optional<std::string> reason) {
    road_->cancelProgramAudioAuthorizationGuidance();
    const std::optional<Uuid> session = group_.sessionID;
    if (services_.platform.analyzer) services_.platform.analyzer->end(session);
    // Joins active and configured receivers, each once: active {A} with configured {A, B} sends
    // Stop to both.
    std::set<DeviceID> receivers = group_.activeReceiverIDs;
    for (const auto& [receiver, configuration] : group_.configurationsByReceiver) {
        receivers.insert(receiver);
    }
    if (session) {
        for (const DeviceID& receiver : receivers) {
            const PendingReceiver* pending = record(receiver);
            // A Stop must carry the receiver's session token, so one without a record or token is
            // passed over.
            if (!pending || !pending->audioSessionToken) continue;
            send(receiver, ProgramAudioControl{ProgramAudioControl::Stop{
                               *session, receiver, *pending->audioSessionToken}});
        }
    }
    group_.sessionID.reset();
    group_.activeReceiverIDs.clear();
    group_.readyReceiverIDs.clear();
    group_.timingPlan.reset();
    group_.configurationsByReceiver.clear();
    group_.macLocalConfiguration.reset();
    group_.reportedOutputLatencyMilliseconds.clear();
    group_.recoveryCoordinator.reset();
    recovery_->resetProgramAudioChannelRecovery();
    clock_->reset();
    mixer_->cancelVolumeBroadcast();
    publisher_.publish([](HostPublishedState& s) {
        s.programAudioEnabled = false;
        s.programAudioPaused = false;
        s.macLocalSurroundPlaybackHealth.reset();
        s.programAudioClockDiagnostics.clear();
    });
    skins_->endSpeakerSkinSession();
    road_->stopCapture();
    endPauseAndMixerSession();
    // Without a reason the current status text stays.
    if (reason) setStatusText(*reason);
}

}  // namespace quorvel
