/*
 * Carries out the sound and calibration operations by handing each to the model or to a controller
 * reached through it: program audio, acoustic flows or display layouts. The program audio calls
 * run through withAudio and do nothing while the model has no such controller; the others take
 * their controller by reference without such a check. Values are passed on without range checks,
 * and no result is kept here.
 */
#include "app/presenters/window/sound/model_sound_calibration_actions.hpp"

#include "app/model/acoustic/acoustic_distance_flow.hpp"
#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/acoustic/left_right_speaker_test.hpp"
#include "app/model/acoustic/room_acoustic_corrections.hpp"
#include "app/model/acoustic/room_acoustic_measurement_flow.hpp"
#include "app/model/layout/display_layout_controller.hpp"
#include "app/model/program_audio/program_audio_controller.hpp"

namespace quorvel {

void ModelSoundCalibrationActions::openSystemAudioCaptureSettings() {
    // The second argument is the Korean failure text, saying that the sound settings could not be
    // opened.
    model_.openPrivacySettings("Privacy_AudioCapture", "사운드 설정을 열지 못했습니다.");
}
void ModelSoundCalibrationActions::toggleProgramAudioGroupPaused() {
    // Dropped without a message while there is no program audio controller, as are the mixer calls
    // that follow, up to clearProgramAudioDistance.
    withAudio([](auto& audio) { audio.toggleProgramAudioGroupPause(); });
}
void ModelSoundCalibrationActions::applyRecommendedSpeakerSkin() {
    withAudio([](auto& audio) { audio.applyRecommendedSpeakerSkin(); });
}
void ModelSoundCalibrationActions::clearProgramAudioSolo() {
    withAudio([](auto& audio) { audio.clearProgramAudioSolo(); });
}
void ModelSoundCalibrationActions::resetProgramAudioMixer() {
    withAudio([](auto& audio) { audio.resetProgramAudioMixer(); });
}
void ModelSoundCalibrationActions::resetProgramAudioRoleOverrides() {
    // The names differ: what the interface calls role overrides are the controller's channel
    // roles.
    withAudio([](auto& audio) { audio.resetProgramAudioChannelRoles(); });
}
void ModelSoundCalibrationActions::setProgramAudioChannelRole(SurroundChannelRole role,
                                                              const DeviceID& device) {
    // The lambda may capture by reference because withAudio runs it before returning, while role
    // and device are still alive. If withAudio ever deferred the action, this and the calls below
    // would need copies.
    withAudio([&](auto& audio) { audio.setProgramAudioChannelRole(role, device); });
}
void ModelSoundCalibrationActions::setProgramAudioChannelGain(double gain, const DeviceID& device) {
    withAudio([&](auto& audio) { audio.setProgramAudioChannelGain(gain, device); });
}
void ModelSoundCalibrationActions::setProgramAudioChannelMuted(bool muted, const DeviceID& device) {
    withAudio([&](auto& audio) { audio.setProgramAudioChannelMuted(muted, device); });
}
void ModelSoundCalibrationActions::setProgramAudioChannelSoloed(bool soloed,
                                                                const DeviceID& device) {
    withAudio([&](auto& audio) { audio.setProgramAudioChannelSoloed(soloed, device); });
}
void ModelSoundCalibrationActions::adjustProgramAudioDelayTrim(double milliseconds,
                                                               const DeviceID& device) {
    // Forwards to a set call: milliseconds is handed over as the trim itself, and nothing is added
    // to the present trim here.
    withAudio([&](auto& audio) { audio.setProgramAudioDelayTrim(milliseconds, device); });
}
void ModelSoundCalibrationActions::resetProgramAudioDelayTrim(const DeviceID& device) {
    withAudio([&](auto& audio) { audio.resetProgramAudioDelayTrim(device); });
}
void ModelSoundCalibrationActions::adjustProgramAudioDistance(double meters,
                                                              const DeviceID& device) {
    // As with the delay trim, meters is handed over as the distance itself, not as a step.
    withAudio([&](auto& audio) { audio.setProgramAudioDistance(meters, device); });
}
void ModelSoundCalibrationActions::clearProgramAudioDistance(const DeviceID& device) {
    withAudio([&](auto& audio) { audio.clearProgramAudioDistance(device); });
}

void ModelSoundCalibrationActions::cancelSpeakerTest(const std::string& status) {
    // The caller chooses only the status text. The leading true is fixed on this path, as it is in
    // cancelSurroundGroupPulse and stopRoomAcousticMeasurement.
    model_.acousticFlows().cancelSpeakerTest(true, status);
}
void ModelSoundCalibrationActions::confirmLeftSpeaker(const DeviceID& device) {
    model_.acousticFlows().speakerTest().confirmLeftSpeaker(device);
}
void ModelSoundCalibrationActions::relistenSpeakerTest(bool swapped) {
    // A reference into the model's state, so the plan is the one pending at the time of the call,
    // and it must not be read again once start has run.
    const auto& plan = model_.state().pendingSpeakerIdentificationPlan;
    // With no pending plan there is nothing to listen to again, so the call ends without a test or
    // a status message.
    if (!plan) return;
    // Copied first: the start may replace the pending plan it was read from.
    SpeakerIdentificationPlan chosen = swapped ? plan->swappingLeftAndRight() : *plan;
    // The copy is moved into the new run, which is marked as started by the user.
    model_.acousticFlows().speakerTest().start(ReceiverSpeakerTestAuthorization::userInitiated,
                                               std::move(chosen));
}
void ModelSoundCalibrationActions::cancelSurroundGroupPulse(const std::string& status) {
    model_.acousticFlows().cancelSurroundGroupPulse(true, status);
}
void ModelSoundCalibrationActions::startAcousticCalibration() {
    // Starts on the distance flow itself, whereas the cancel goes to the controller of all flows.
    // The room measurement is split between start and stop in the same way.
    model_.acousticFlows().acousticDistance().start();
}
void ModelSoundCalibrationActions::cancelAcousticCalibration(const std::string& status) {
    model_.acousticFlows().cancelAcousticCalibration(status);
}
void ModelSoundCalibrationActions::startListenerLocalization() {
    model_.acousticFlows().startListenerLocalization();
}
void ModelSoundCalibrationActions::cancelListenerLocalization(const std::string& status) {
    model_.acousticFlows().cancelListenerLocalization(status);
}

void ModelSoundCalibrationActions::startRoomAcousticMeasurement() {
    // The argument is fixed to false here; callers of this interface cannot choose it.
    model_.acousticFlows().roomAcousticMeasurement().start(false);
}
void ModelSoundCalibrationActions::stopRoomAcousticMeasurement(const std::string& status) {
    model_.acousticFlows().stopRoomAcousticMeasurement(true, status);
}
// The review answers in words; the window shows them in the status line.
void ModelSoundCalibrationActions::approveRoomCorrection(const std::optional<DeviceID>& speaker) {
    auto& corrections = model_.acousticFlows().roomCorrections();
    // Both branches return the text for the status line, so a decision on one speaker and a
    // decision on all of them replace the status message alike.
    model_.setStatusMessage(speaker ? corrections.approve(*speaker) : corrections.approveAll());
}
void ModelSoundCalibrationActions::rejectRoomCorrection(const std::optional<DeviceID>& speaker) {
    auto& corrections = model_.acousticFlows().roomCorrections();
    // Mirrors approveRoomCorrection: the same choice between one speaker and all, with the answer
    // shown in the same place.
    model_.setStatusMessage(speaker ? corrections.reject(*speaker) : corrections.rejectAll());
}

void ModelSoundCalibrationActions::setReceiverDisplayMode(const DisplayMode& mode,
                                                          const DeviceID& display) {
    // The interface names the display last but this controller call takes it first, so the
    // arguments change places. moveDisplay does the same; the panel brightness and fine offset
    // calls keep the order.
    model_.displayLayouts().setReceiverDisplayMode(display, mode);
}
void ModelSoundCalibrationActions::brightenDisplayVideo(const DeviceID& display) {
    // Only the display is passed, so the size of a step is up to the controller. The same holds
    // for dimming and for the contrast, saturation and white point pairs.
    model_.displayLayouts().increaseDisplayBrightness(display);
}
void ModelSoundCalibrationActions::dimDisplayVideo(const DeviceID& display) {
    model_.displayLayouts().decreaseDisplayBrightness(display);
}
void ModelSoundCalibrationActions::increaseDisplayContrast(const DeviceID& display) {
    model_.displayLayouts().increaseDisplayContrast(display);
}
void ModelSoundCalibrationActions::decreaseDisplayContrast(const DeviceID& display) {
    model_.displayLayouts().decreaseDisplayContrast(display);
}
void ModelSoundCalibrationActions::increaseDisplaySaturation(const DeviceID& display) {
    model_.displayLayouts().increaseDisplaySaturation(display);
}
void ModelSoundCalibrationActions::decreaseDisplaySaturation(const DeviceID& display) {
    model_.displayLayouts().decreaseDisplaySaturation(display);
}
void ModelSoundCalibrationActions::warmDisplayWhitePoint(const DeviceID& display) {
    model_.displayLayouts().warmDisplayWhitePoint(display);
}
void ModelSoundCalibrationActions::coolDisplayWhitePoint(const DeviceID& display) {
    model_.displayLayouts().coolDisplayWhitePoint(display);
}
void ModelSoundCalibrationActions::resetDisplayAppearance(const DeviceID& display) {
    model_.displayLayouts().resetDisplayAppearance(display);
}
void ModelSoundCalibrationActions::setDisplayPanelBrightness(std::optional<double> value,
                                                             const DeviceID& display) {
    // An empty value is handed on as it is, not replaced by a default, so the controller can tell
    // it from a brightness of 0.
    model_.displayLayouts().setDisplayPanelBrightness(value, display);
}
void ModelSoundCalibrationActions::moveDisplay(DisplayEdge edge, const DeviceID& display) {
    // Display first, then edge: the reverse of this method's own parameters.
    model_.displayLayouts().moveDisplay(display, edge);
}
void ModelSoundCalibrationActions::setDisplayFineOffset(std::int64_t horizontal,
                                                        std::int64_t vertical,
                                                        const DeviceID& display) {
    // Both offsets have the same type, so exchanging horizontal and vertical would still compile;
    // keep the order when changing either signature.
    model_.displayLayouts().setDisplayFineOffset(horizontal, vertical, display);
}
void ModelSoundCalibrationActions::resetDisplayPlacement(const DeviceID& display) {
    model_.displayLayouts().resetDisplayPlacement(display);
}

}  // namespace quorvel
