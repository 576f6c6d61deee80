// Starting the speaker group: the checks, the configurations and the plan,
// and the session opened on every speaker and handed to the clock binding.

#include "app/model/program_audio/program_audio_group_start.hpp"

#include <optional>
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
#include "core/support/user_error_text.hpp"

namespace quorvel {

ProgramAudioGroupStart::ProgramAudioGroupStart(ProgramAudioContext& context,
                                               const ProgramAudioGroupLayout& layout,
                                               ProgramAudioClockBinder& clock,
                                               ProgramAudioMediaRoad& road,
                                               ProgramAudioSkins& skins)
    : context_(context), layout_(layout), clock_(clock), road_(road), skins_(skins) {}

void ProgramAudioGroupStart::startProgramAudioGroup() {
    if (context_.state().programAudioEnabled) return;
    if (auto reason = layout_.programAudioUnavailableReason()) {
        // The speakers would play into the measuring microphone; the user
        // asked for sound, so it comes once the measurement is over.
        if (context_.delegate.roomMeasurementRunning()) {
            startHeldForRoomMeasurement_ = true;
        }
        return context_.setStatusText(*reason);
    }
    startHeldForRoomMeasurement_ = false;
    const Uuid sessionID = Uuid::random();
    auto configurations = layout_.buildProgramAudioConfigurations(sessionID);
    if (!configurations || configurations->empty()) {
        return context_.setStatusText("컴퓨터 소리 채널 배치를 안전하게 만들지 못했습니다.");
    }
    std::optional<MacLocalSurroundPlaybackConfiguration> mac;
    SurroundPlaybackTimingPlan plan;
    std::optional<SurroundGroupRecoveryCoordinator> coordinator;
    try {
        mac = layout_.makeMacLocalProgramAudioConfiguration(sessionID);
        plan = layout_.computeProgramAudioTimingPlan(*configurations);
        road_.applyProgramAudioTimingPlan(plan);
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
            return context_.setStatusText(
                "일부 기기의 암호화 오디오 통로가 종료되어 다시 준비하고 있습니다. 연결 상태를 "
                "새로고침한 뒤 재시도하세요.");
        }
        return context_.setStatusText("오디오 그룹 시작 실패: " + userErrorText(error));
    } catch (const std::exception& error) {
        return context_.setStatusText("오디오 그룹 시작 실패: " + userErrorText(error));
    }

    context_.group.reportedOutputLatencyMilliseconds.clear();
    skins_.resetProgramAudioSkinAnalysis();
    if (context_.services.platform.analyzer) context_.services.platform.analyzer->begin(sessionID);
    context_.group.sessionID = sessionID;
    context_.group.activeReceiverIDs.clear();
    for (const auto& [receiver, configuration] : *configurations) {
        context_.group.activeReceiverIDs.insert(receiver);
    }
    context_.group.readyReceiverIDs.clear();
    context_.group.timingPlan = plan;
    context_.group.configurationsByReceiver = *configurations;
    context_.group.macLocalConfiguration = mac;
    context_.group.recoveryCoordinator = std::move(coordinator);
    road_.channels().resetPacketDropCount();
    context_.publisher.publish([](HostPublishedState& s) {
        s.programAudioSourceFormat.reset();
        s.macLocalSurroundPlaybackHealth.reset();
        s.programAudioEnabled = true;
        s.programAudioPaused = false;
    });
    for (const auto& [receiver, configuration] : context_.group.configurationsByReceiver) {
        context_.send(receiver, ProgramAudioControl{ProgramAudioControl::Start{configuration}});
    }
    road_.setBroadcasting(false);
    context_.group.captureStarted = false;
    context_.setStatusText("여러 기기의 재생 시각을 안전하게 맞추는 중입니다.");
    clock_.bindProgramAudioClocks(sessionID, context_.group.configurationsByReceiver);
}

void ProgramAudioGroupStart::startProgramAudioForAudioOnlyReceiver(const DeviceID& receiver) {
    const PendingReceiver* pending = context_.record(receiver);
    if (!pending) {
        pendingAudioOnlyStartReceiverIDs_.erase(receiver);
        return;
    }
    const auto action = AudioOnlyProgramAudioStartPolicy::action(
        pending->connectionState, pending->audioTransportReady,
        road_.channels().hasEndpoint(receiver), context_.state().programAudioEnabled);
    if (action == AudioOnlyProgramAudioStartAction::start) {
        pendingAudioOnlyStartReceiverIDs_.insert(receiver);
        startProgramAudioGroup();
        if (context_.state().programAudioEnabled) pendingAudioOnlyStartReceiverIDs_.clear();
        return;
    }
    if (!context_.state().programAudioEnabled &&
        pending->connectionState.activeRoles() == DeviceSessionRoles::audio) {
        return;
    }
    pendingAudioOnlyStartReceiverIDs_.erase(receiver);
}

void ProgramAudioGroupStart::resumeStartHeldForRoomMeasurement() {
    if (!startHeldForRoomMeasurement_) return;
    startHeldForRoomMeasurement_ = false;
    startProgramAudioGroup();
    if (context_.state().programAudioEnabled) pendingAudioOnlyStartReceiverIDs_.clear();
}

void ProgramAudioGroupStart::cancelWaitingStarts() {
    startHeldForRoomMeasurement_ = false;
    pendingAudioOnlyStartReceiverIDs_.clear();
}

void ProgramAudioGroupStart::resumePendingAudioOnlyStarts(std::set<DeviceID> ready) {
    pendingAudioOnlyStartReceiverIDs_ = ready;
    for (const DeviceID& receiver : ready) {
        if (context_.state().programAudioEnabled) return;
        startProgramAudioForAudioOnlyReceiver(receiver);
    }
}

}  // namespace quorvel
