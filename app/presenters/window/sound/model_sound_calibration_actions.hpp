/*
 * Implements the action interface of the sound and calibration views on top of one borrowed host
 * model. Calls that need only the model or its camera calibration controller are defined in the
 * class; those that need the other controllers are defined in the source file, which keeps their
 * headers out of this one. Every operation returns void, so a caller gets no direct answer about
 * whether it took effect.
 */
#pragma once

#include "app/model/calibration/camera_calibration_controller.hpp"
#include "app/model/host_app_model.hpp"
#include "app/presenters/window/sound_calibration_actions.hpp"

namespace quorvel {

// The sound workspace's and the calibration panel's operations on the host
// model: each one call of the model or of the controller that owns the
// state. Main actor only.
class ModelSoundCalibrationActions final : public SoundCalibrationActions {
public:
    // The model is borrowed, not owned, and must outlive this object.
    explicit ModelSoundCalibrationActions(HostAppModel& model) : model_(model) {}

    // Starting and switching off are the two values of one model setting. Both bypass withAudio,
    // so the request reaches the model even while no program audio controller exists.
    void startProgramAudioGroup() override { model_.setProgramAudioEnabled(true); }
    void switchProgramAudioOff() override { model_.setProgramAudioEnabled(false); }
    void openSystemAudioCaptureSettings() override;
    void toggleProgramAudioGroupPaused() override;
    void setIncludesMacLocalSpeaker(bool included) override {
        // Set on the model directly, like the volume, and so not dropped when the controller is
        // absent.
        model_.setIncludesMacLocalSpeaker(included);
    }
    void setProgramAudioVolume(double volume) override { model_.setProgramAudioVolume(volume); }
    void applyRecommendedSpeakerSkin() override;

    void clearProgramAudioSolo() override;
    void resetProgramAudioMixer() override;
    void resetProgramAudioRoleOverrides() override;
    void setProgramAudioChannelRole(SurroundChannelRole role, const DeviceID& device) override;
    void setProgramAudioChannelGain(double gain, const DeviceID& device) override;
    void setProgramAudioChannelMuted(bool muted, const DeviceID& device) override;
    void setProgramAudioChannelSoloed(bool soloed, const DeviceID& device) override;
    void adjustProgramAudioDelayTrim(double milliseconds, const DeviceID& device) override;
    void resetProgramAudioDelayTrim(const DeviceID& device) override;
    void adjustProgramAudioDistance(double meters, const DeviceID& device) override;
    void clearProgramAudioDistance(const DeviceID& device) override;

    void cancelSpeakerTest(const std::string& status) override;
    void confirmLeftSpeaker(const DeviceID& device) override;
    // With swapped set, the pending plan is replayed with left and right exchanged; otherwise it
    // is replayed unchanged.
    void relistenSpeakerTest(bool swapped) override;
    void cancelSurroundGroupPulse(const std::string& status) override;
    void startAcousticCalibration() override;
    void cancelAcousticCalibration(const std::string& status) override;
    void startListenerLocalization() override;
    void cancelListenerLocalization(const std::string& status) override;
    void startRoomAcousticMeasurement() override;
    void stopRoomAcousticMeasurement(const std::string& status) override;
    // An empty speaker means all corrections at once, here and in rejectRoomCorrection.
    void approveRoomCorrection(const std::optional<DeviceID>& speaker) override;
    void rejectRoomCorrection(const std::optional<DeviceID>& speaker) override;
    void setAutomaticAmbienceAdaptiveEnabled(bool enabled) override {
        model_.setAutomaticAmbienceAdaptiveEnabled(enabled);
    }

    // The camera calibration controller is taken by reference, so these four calls have no null
    // case, unlike those through withAudio.
    void startCameraCalibration() override { model_.cameraCalibration().startCameraCalibration(); }
    void cancelCameraCalibration() override {
        model_.cameraCalibration().cancelCameraCalibration();
    }
    void keepExistingLayout() override { model_.cameraCalibration().keepExistingLayout(); }
    void applyCalibrationProposal() override {
        model_.cameraCalibration().applyCalibrationProposal();
    }

    void setReceiverDisplayMode(const DisplayMode& mode, const DeviceID& display) override;
    void brightenDisplayVideo(const DeviceID& display) override;
    void dimDisplayVideo(const DeviceID& display) override;
    void increaseDisplayContrast(const DeviceID& display) override;
    void decreaseDisplayContrast(const DeviceID& display) override;
    void increaseDisplaySaturation(const DeviceID& display) override;
    void decreaseDisplaySaturation(const DeviceID& display) override;
    void warmDisplayWhitePoint(const DeviceID& display) override;
    void coolDisplayWhitePoint(const DeviceID& display) override;
    void resetDisplayAppearance(const DeviceID& display) override;
    void setDisplayPanelBrightness(std::optional<double> value, const DeviceID& display) override;
    void moveDisplay(DisplayEdge edge, const DeviceID& display) override;
    void setDisplayFineOffset(std::int64_t horizontal, std::int64_t vertical,
                              const DeviceID& display) override;
    void resetDisplayPlacement(const DeviceID& display) override;

private:
    // Being a template, this body compiles without the full controller type; code that passes an
    // action calling the controller must include its header.
    template <class F>
    void withAudio(F&& action) {
        // The pointer is fetched anew on each call and not stored, so a controller that appears or
        // goes away between two calls is noticed. A null pointer skips the action silently.
        if (ProgramAudioController* audio = model_.programAudio()) action(*audio);
    }

    // A reference member: it cannot be pointed at another model later, and it rules out copy
    // assignment of this class.
    HostAppModel& model_;
};

}  // namespace quorvel
