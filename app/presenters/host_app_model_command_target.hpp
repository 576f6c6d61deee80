#pragma once

#include <filesystem>
#include <utility>

#include "app/model/acoustic/acoustic_distance_flow.hpp"
#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/acoustic/left_right_speaker_test.hpp"
#include "app/model/acoustic/room_acoustic_measurement_flow.hpp"
#include "app/model/acoustic/surround_group_pulse_flow.hpp"
#include "app/model/host_app_model.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "app/presenters/host_command_channel.hpp"
#include "app/presenters/room_correction_presenter.hpp"

namespace quorvel {

// The command channel's operations on the host model, with the roles of the
// new-device preset for a nearby receiver or a cable. Main actor only.
class HostAppModelCommandTarget final : public HostCommandTarget {
public:
    // The diagnostics report goes into `homeFolder`.
    HostAppModelCommandTarget(HostAppModel& model, std::filesystem::path homeFolder)
        : model_(model), homeFolder_(std::move(homeFolder)) {}

    const HostPublishedState& state() const override { return model_.state(); }
    // The typed address goes through the same field as the window's.
    void connectManualAddress(const std::string& typed) override {
        model_.setManualAddress(typed);
        model_.connectManualAddress();
    }
    void connectReceiver(const DiscoveredReceiver& receiver) override {
        model_.connectReceiver(receiver,
                               roles(connectablePreset(model_.state().newDeviceSessionPreset)));
    }
    void connectUSBDevice(const USBMuxDevice& device) override {
        model_.connectUSBDevice(device, model_.state().newDeviceSessionPreset);
    }
    void setNewDeviceSessionPreset(DeviceSessionPreset preset) override {
        model_.setNewDeviceSessionPreset(preset);
    }
    bool isConnectionAttemptInProgress() const override {
        return model_.isConnectionAttemptInProgress();
    }
    void submitPairingCode(const std::string& code) override {
        model_.setPairingCode(code);
        model_.submitPairingCode();
    }
    void cancelPairing() override { model_.cancelPairing(); }
    void disconnectReceiver(const DeviceID& receiver) override {
        model_.disconnectReceiver(receiver);
    }
    void recoverCursorAndDisconnectAll() override { model_.recoverCursorAndDisconnectAll(); }
    void reconnectRemoteInput() override { model_.reconnectRemoteInput(); }
    bool moveCursorToDisplay(const DeviceID& receiver) override {
        return model_.moveCursorToDisplay(receiver);
    }
    bool moveCursorHome() override { return model_.moveCursorToMacMainDisplay(); }
    bool pullFocusedWindow(const DeviceID& receiver) override {
        return model_.pullFocusedWindow(receiver);
    }
    void recallAllWindowsFromReceiverDisplays() override {
        model_.recallAllWindowsFromReceiverDisplays();
    }
    void changePresentationMode(const DeviceID& receiver, DisplayPresentationMode mode) override {
        model_.displayLayouts().changePresentationMode(receiver, mode);
    }
    bool hasPresentationModeTransition(const DeviceID& receiver) const override {
        return model_.displayLayouts().hasPresentationModeTransition(receiver);
    }
    void moveDisplay(const DeviceID& receiver, DisplayEdge edge) override {
        model_.displayLayouts().moveDisplay(receiver, edge);
    }
    void nudgeDisplay(const DeviceID& receiver, std::int64_t dx, std::int64_t dy) override {
        model_.displayLayouts().setDisplayFineOffset(dx, dy, receiver);
    }
    void resetDisplayPlacement(const DeviceID& receiver) override {
        model_.displayLayouts().resetDisplayPlacement(receiver);
    }
    void setQualityCap(const DeviceID& receiver, StreamQualityProfile profile) override {
        model_.displayLayouts().setQualityCap(profile, receiver);
    }
    std::vector<DisplayModeOption> displayModeOptions(const DeviceID& receiver) const override {
        return model_.displayLayouts().displayModeOptions(receiver);
    }
    void setReceiverDisplayMode(const DeviceID& receiver, const DisplayMode& mode) override {
        model_.displayLayouts().setReceiverDisplayMode(receiver, mode);
    }
    void editDisplayAppearance(const DeviceID& receiver, AppearanceEdit edit) override {
        DisplayLayoutController& layouts = model_.displayLayouts();
        switch (edit) {
            case AppearanceEdit::brighter:
                return layouts.increaseDisplayBrightness(receiver);
            case AppearanceEdit::dimmer:
                return layouts.decreaseDisplayBrightness(receiver);
            case AppearanceEdit::moreContrast:
                return layouts.increaseDisplayContrast(receiver);
            case AppearanceEdit::lessContrast:
                return layouts.decreaseDisplayContrast(receiver);
            case AppearanceEdit::moreSaturation:
                return layouts.increaseDisplaySaturation(receiver);
            case AppearanceEdit::lessSaturation:
                return layouts.decreaseDisplaySaturation(receiver);
            case AppearanceEdit::warmer:
                return layouts.warmDisplayWhitePoint(receiver);
            case AppearanceEdit::cooler:
                return layouts.coolDisplayWhitePoint(receiver);
            case AppearanceEdit::reset:
                return layouts.resetDisplayAppearance(receiver);
        }
    }
    void setDisplayPanelBrightness(const DeviceID& receiver,
                                   std::optional<double> brightness) override {
        model_.displayLayouts().setDisplayPanelBrightness(brightness, receiver);
    }
    void setHeadPointerFocusEnabled(bool enabled) override {
        model_.setHeadPointerFocusEnabled(enabled);
    }
    void startCameraCalibration() override { model_.cameraCalibration().startCameraCalibration(); }
    void applyCalibrationProposal() override {
        model_.cameraCalibration().applyCalibrationProposal();
    }
    void keepExistingLayout() override { model_.cameraCalibration().keepExistingLayout(); }
    void cancelCameraCalibration() override {
        model_.cameraCalibration().cancelCameraCalibration();
    }
    void startSurroundGroupPulse() override {
        model_.acousticFlows().surroundGroupPulse().start(
            ReceiverSpeakerTestAuthorization::userInitiated);
    }
    void stopSurroundGroupPulse() override {
        model_.acousticFlows().cancelSurroundGroupPulse(
            true, "동기화 펄스 시험을 안전하게 중지했습니다.");
    }
    void startAcousticCalibration() override { model_.acousticFlows().acousticDistance().start(); }
    void stopAcousticCalibration() override {
        model_.acousticFlows().cancelAcousticCalibration("소리 위치 측정을 안전하게 중지했습니다.");
    }
    void startListenerLocalization() override {
        model_.acousticFlows().startListenerLocalization();
    }
    void stopListenerLocalization() override {
        model_.acousticFlows().cancelListenerLocalization(
            "사용자 음성 청취 위치 측정을 안전하게 중지했습니다.");
    }
    void setAutomaticAmbienceAdaptiveEnabled(bool enabled) override {
        model_.setAutomaticAmbienceAdaptiveEnabled(enabled);
    }
    void startRoomAcousticMeasurement() override {
        model_.acousticFlows().roomAcousticMeasurement().start(false);
    }
    void stopRoomAcousticMeasurement() override {
        model_.acousticFlows().stopRoomAcousticMeasurement(true,
                                                           "룸 측정을 안전하게 중지했습니다.");
    }
    std::string approveRoomCorrection(const std::optional<DeviceID>& speaker) override {
        auto& corrections = model_.acousticFlows().roomCorrections();
        return speaker ? corrections.approve(*speaker) : corrections.approveAll();
    }
    std::string rejectRoomCorrection(const std::optional<DeviceID>& speaker) override {
        auto& corrections = model_.acousticFlows().roomCorrections();
        return speaker ? corrections.reject(*speaker) : corrections.rejectAll();
    }
    std::string roomCorrectionRows() const override {
        return quorvel::roomCorrectionRows(
            model_.acousticFlows().roomCorrections(),
            [this](const DeviceID& id) { return deviceDisplayName(model_.state(), id); });
    }
    // The start button first stops the computer's sound, as the window's
    // does: the tones must not play over it.
    void startSpeakerIdentificationTest(
        const std::optional<SpeakerIdentificationPlan>& plan) override {
        if (model_.state().programAudioEnabled) {
            model_.stopProgramAudio("스피커 식별음을 재생하기 전에 컴퓨터 소리를 중지했습니다.");
        }
        model_.acousticFlows().speakerTest().start(ReceiverSpeakerTestAuthorization::userInitiated,
                                                   plan);
    }
    bool isSpeakerIdentificationTestRunning() const override {
        return model_.acousticFlows().records().activeSpeakerTest.has_value();
    }
    void stopSpeakerIdentificationTest() override {
        model_.acousticFlows().cancelSpeakerTest(true, "스테레오 스피커 시험을 중지했습니다.");
    }
    void confirmLeftSpeaker(const DeviceID& device) override {
        model_.acousticFlows().speakerTest().confirmLeftSpeaker(device);
    }
    void applyConfirmedSpeakerDisplayPlacement() override {
        model_.acousticFlows().speakerTest().applyConfirmedSpeakerDisplayPlacement();
    }
    bool canChangeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) const override {
        return model_.canChangeSessionMode(receiver, preset);
    }
    void changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) override {
        model_.changeSessionMode(receiver, preset);
    }
    bool canAddSpeaker(const DeviceID& receiver) const override {
        return model_.isSpeakerRolePreparationRetryAvailable(receiver) ||
               model_.isSpeakerRoleUpgradeAvailable(receiver);
    }
    void addSpeaker(const DeviceID& receiver) override {
        if (model_.isSpeakerRolePreparationRetryAvailable(receiver)) {
            return model_.retrySpeakerRolePreparation(receiver);
        }
        model_.requestSpeakerRoleUpgrade(receiver);
    }
    void continuePermissionSetup() override { model_.continuePermissionSetup(); }
    bool exportDiagnostics() override {
        return model_.exportPrivacySafeDiagnostics(homeFolder_ /
                                                   model_.proposedDiagnosticsFileName());
    }
    bool openKeychainAccess() override { return model_.openKeychainAccess(); }
    void setProgramAudioEnabled(bool enabled) override { model_.setProgramAudioEnabled(enabled); }
    void setIncludesMacLocalSpeaker(bool included) override {
        model_.setIncludesMacLocalSpeaker(included);
    }
    void setProgramAudioVolume(double volume) override { model_.setProgramAudioVolume(volume); }
    DeviceID hostID() const override { return model_.hostID(); }
    ProgramAudioSpeakerGroup programAudioSpeakerGroup() const override {
        if (const ProgramAudioController* audio = model_.programAudio()) {
            return quorvel::programAudioSpeakerGroup(*audio, model_.state(), model_.hostID());
        }
        const ProgramAudioLayoutInput nothing;
        return {programAudioLayoutTitle(nothing), programAudioOutputDetailText(nothing), {}};
    }
    void toggleProgramAudioGroupPause() override {
        withAudio([](auto& audio) { audio.toggleProgramAudioGroupPause(); });
    }
    void setProgramAudioChannelGain(double gain, const DeviceID& channel) override {
        withAudio([&](auto& audio) { audio.setProgramAudioChannelGain(gain, channel); });
    }
    void setProgramAudioChannelMuted(bool muted, const DeviceID& channel) override {
        withAudio([&](auto& audio) { audio.setProgramAudioChannelMuted(muted, channel); });
    }
    void setProgramAudioChannelSoloed(bool soloed, const DeviceID& channel) override {
        withAudio([&](auto& audio) { audio.setProgramAudioChannelSoloed(soloed, channel); });
    }
    void clearProgramAudioSolo() override {
        withAudio([](auto& audio) { audio.clearProgramAudioSolo(); });
    }
    void resetProgramAudioMixer() override {
        withAudio([](auto& audio) { audio.resetProgramAudioMixer(); });
    }
    void setProgramAudioDelayTrim(double step, const DeviceID& channel) override {
        withAudio([&](auto& audio) { audio.setProgramAudioDelayTrim(step, channel); });
    }
    void resetProgramAudioDelayTrim(const DeviceID& channel) override {
        withAudio([&](auto& audio) { audio.resetProgramAudioDelayTrim(channel); });
    }
    void setProgramAudioDistance(double step, const DeviceID& channel) override {
        withAudio([&](auto& audio) { audio.setProgramAudioDistance(step, channel); });
    }
    void clearProgramAudioDistance(const DeviceID& channel) override {
        withAudio([&](auto& audio) { audio.clearProgramAudioDistance(channel); });
    }
    void setProgramAudioChannelRole(SurroundChannelRole role, const DeviceID& channel) override {
        withAudio([&](auto& audio) { audio.setProgramAudioChannelRole(role, channel); });
    }
    void resetProgramAudioChannelRoles() override {
        withAudio([](auto& audio) { audio.resetProgramAudioChannelRoles(); });
    }

private:
    // Without a program-audio platform the speaker verbs do nothing.
    template <typename F>
    void withAudio(F&& operation) {
        if (ProgramAudioController* audio = model_.programAudio()) operation(*audio);
    }

    HostAppModel& model_;
    std::filesystem::path homeFolder_;
};

}  // namespace quorvel
