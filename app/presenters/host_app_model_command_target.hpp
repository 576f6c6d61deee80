/*
 * Declares the adapter that lets the command channel drive the host model through the
 * `HostCommandTarget` interface, so the channel itself needs no knowledge of the model or its
 * controllers. Commands go down to the model, and answers come back as a bool or text where the
 * model gives one at once. The void commands report nothing, so a caller has to look at `state()`
 * or at the matching query. Queries are const and commands are not.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/presenters/host_command_channel.hpp"

namespace quorvel {

// A forward declaration is enough because the class holds only a reference; the source file
// includes the full model, and users of this header are spared it.
class HostAppModel;

// The command channel's operations on the host model, with the roles of the
// new-device preset for a nearby receiver or a cable. Main actor only.
class HostAppModelCommandTarget final : public HostCommandTarget {
public:
    // The diagnostics report goes into `homeFolder`.
    HostAppModelCommandTarget(HostAppModel& model, std::filesystem::path homeFolder);

    // Refers to the model's state and is not a copy, so it must not be kept beyond the model's
    // life.
    const HostPublishedState& state() const override;
    // The typed address goes through the same field as the window's.
    void connectManualAddress(const std::string& typed) override;
    // Takes no preset: the one in the state at the time of the call decides the roles, so it has
    // to be chosen before connecting. The same holds for a cable.
    void connectReceiver(const DiscoveredReceiver& receiver) override;
    void connectUSBDevice(const USBMuxDevice& device) override;
    void setNewDeviceSessionPreset(DeviceSessionPreset preset) override;
    bool isConnectionAttemptInProgress() const override;
    void submitPairingCode(const std::string& code) override;
    void cancelPairing() override;
    void disconnectReceiver(const DeviceID& receiver) override;
    void recoverCursorAndDisconnectAll() override;
    void reconnectRemoteInput() override;
    bool moveCursorToDisplay(const DeviceID& receiver) override;
    bool moveCursorHome() override;
    bool pullFocusedWindow(const DeviceID& receiver) override;
    void recallAllWindowsFromReceiverDisplays() override;
    void changePresentationMode(const DeviceID& receiver, DisplayPresentationMode mode) override;
    bool hasPresentationModeTransition(const DeviceID& receiver) const override;
    void moveDisplay(const DeviceID& receiver, DisplayEdge edge) override;
    // Both offsets are signed, so a display can be moved either way on each axis.
    void nudgeDisplay(const DeviceID& receiver, std::int64_t dx, std::int64_t dy) override;
    void resetDisplayPlacement(const DeviceID& receiver) override;
    void setQualityCap(const DeviceID& receiver, StreamQualityProfile profile) override;
    std::vector<DisplayModeOption> displayModeOptions(const DeviceID& receiver) const override;
    void setReceiverDisplayMode(const DeviceID& receiver, const DisplayMode& mode) override;
    void editDisplayAppearance(const DeviceID& receiver, AppearanceEdit edit) override;
    // An empty brightness is a value of its own, distinct from zero.
    void setDisplayPanelBrightness(const DeviceID& receiver,
                                   std::optional<double> brightness) override;
    void setHeadPointerFocusEnabled(bool enabled) override;
    void startCameraCalibration() override;
    void applyCalibrationProposal() override;
    void keepExistingLayout() override;
    void cancelCameraCalibration() override;
    void startSurroundGroupPulse() override;
    void stopSurroundGroupPulse() override;
    void startAcousticCalibration() override;
    void stopAcousticCalibration() override;
    void startListenerLocalization() override;
    void stopListenerLocalization() override;
    void setAutomaticAmbienceAdaptiveEnabled(bool enabled) override;
    void startRoomAcousticMeasurement() override;
    void stopRoomAcousticMeasurement() override;
    // An empty speaker stands for all speakers, here and in the rejection; the returned text is
    // the reply to the command.
    std::string approveRoomCorrection(const std::optional<DeviceID>& speaker) override;
    std::string rejectRoomCorrection(const std::optional<DeviceID>& speaker) override;
    std::string roomCorrectionRows() const override;
    // The start button first stops the computer's sound, as the window's
    // does: the tones must not play over it.
    void startSpeakerIdentificationTest(
        const std::optional<SpeakerIdentificationPlan>& plan) override;
    bool isSpeakerIdentificationTestRunning() const override;
    void stopSpeakerIdentificationTest() override;
    void confirmLeftSpeaker(const DeviceID& device) override;
    void applyConfirmedSpeakerDisplayPlacement() override;
    // Does not guard `changeSessionMode`, which goes to the model whatever this answers.
    bool canChangeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) const override;
    void changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) override;
    // Covers both a retry of an earlier preparation and a fresh role upgrade, so the caller need
    // not know which one `addSpeaker` will use.
    bool canAddSpeaker(const DeviceID& receiver) const override;
    void addSpeaker(const DeviceID& receiver) override;
    void continuePermissionSetup() override;
    // The file name comes from the model and the folder from the constructor; the result is the
    // model's own.
    bool exportDiagnostics() override;
    bool openKeychainAccess() override;
    void setProgramAudioEnabled(bool enabled) override;
    void setIncludesMacLocalSpeaker(bool included) override;
    void setProgramAudioVolume(double volume) override;
    DeviceID hostID() const override;
    // Returned by value and filled in even when the model has no program audio.
    ProgramAudioSpeakerGroup programAudioSpeakerGroup() const override;
    void toggleProgramAudioGroupPause() override;
    void setProgramAudioChannelGain(double gain, const DeviceID& channel) override;
    void setProgramAudioChannelMuted(bool muted, const DeviceID& channel) override;
    void setProgramAudioChannelSoloed(bool soloed, const DeviceID& channel) override;
    void clearProgramAudioSolo() override;
    void resetProgramAudioMixer() override;
    void setProgramAudioDelayTrim(double step, const DeviceID& channel) override;
    void resetProgramAudioDelayTrim(const DeviceID& channel) override;
    void setProgramAudioDistance(double step, const DeviceID& channel) override;
    void clearProgramAudioDistance(const DeviceID& channel) override;
    void setProgramAudioChannelRole(SurroundChannelRole role, const DeviceID& channel) override;
    void resetProgramAudioChannelRoles() override;

private:
    // Without a program-audio platform the speaker verbs do nothing.
    template <typename F>
    void withAudio(F&& operation);

    // Not owned, and must outlive this object. Being a reference, it also lets the const queries
    // call non-const methods of the model, so const here does not by itself keep the model
    // unchanged.
    HostAppModel& model_;
    // This object's own copy, read only when diagnostics are exported.
    std::filesystem::path homeFolder_;
};

}  // namespace quorvel
