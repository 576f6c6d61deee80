/*
 * Turns each command into a call on the host model or on the controller the model hands out for
 * it: display layouts, camera calibration, acoustic flows or program audio. The target keeps no
 * copy of the model's state, so a query is answered from the model at the moment it is asked. The
 * few methods that are more than one forward read arguments from the published state, choose
 * between two model calls, or keep two calls in a needed order. Program audio is reached through a
 * pointer that may be null, so its mixer verbs go through `withAudio` and its query has a fallback
 * answer.
 */
#include "app/presenters/host_app_model_command_target.hpp"

#include <utility>

#include "app/model/acoustic/acoustic_distance_flow.hpp"
#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/acoustic/left_right_speaker_test.hpp"
#include "app/model/acoustic/room_acoustic_measurement_flow.hpp"
#include "app/model/acoustic/surround_group_pulse_flow.hpp"
#include "app/model/calibration/camera_calibration_controller.hpp"
#include "app/model/host_app_model.hpp"
#include "app/model/layout/display_layout_controller.hpp"
#include "app/model/program_audio/program_audio_controller.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "app/presenters/room_correction_presenter.hpp"

namespace quorvel {

// The controller is asked for on each call rather than kept, so the answer follows the model. The
// operation runs before this returns, which is why the lambdas below may capture their parameters
// by reference. The template's body sits in this source file, so only code in this file can
// instantiate it.
template <typename F>
void HostAppModelCommandTarget::withAudio(F&& operation) {
    if (ProgramAudioController* audio = model_.programAudio()) operation(*audio);
}

// The model is held by reference and must outlive this target. The folder is taken by value and
// moved in; it is not looked at until a report is exported.
HostAppModelCommandTarget::HostAppModelCommandTarget(HostAppModel& model,
                                                     std::filesystem::path homeFolder)
    : model_(model), homeFolder_(std::move(homeFolder)) {}

const HostPublishedState& HostAppModelCommandTarget::state() const {
    return model_.state();
}

// The order matters: `connectManualAddress` on the model takes no argument, so the address must be
// in the model's field before the call, or the attempt would use what the field held earlier.
void HostAppModelCommandTarget::connectManualAddress(const std::string& typed) {
    model_.setManualAddress(typed);
    model_.connectManualAddress();
}

// The preset is read from the state when the command runs, narrowed by `connectablePreset` and
// then turned into roles, as the model's call wants roles here and not a preset.
void HostAppModelCommandTarget::connectReceiver(const DiscoveredReceiver& receiver) {
    model_.connectReceiver(receiver,
                           roles(connectablePreset(model_.state().newDeviceSessionPreset)));
}

// Unlike the nearby receiver, a cable gets the preset itself, without `connectablePreset` or
// `roles`; any conversion is the model's.
void HostAppModelCommandTarget::connectUSBDevice(const USBMuxDevice& device) {
    model_.connectUSBDevice(device, model_.state().newDeviceSessionPreset);
}

void HostAppModelCommandTarget::setNewDeviceSessionPreset(DeviceSessionPreset preset) {
    model_.setNewDeviceSessionPreset(preset);
}

bool HostAppModelCommandTarget::isConnectionAttemptInProgress() const {
    return model_.isConnectionAttemptInProgress();
}

// Same two steps as the typed address: the code is stored first because submitting takes no
// argument and works on the stored one.
void HostAppModelCommandTarget::submitPairingCode(const std::string& code) {
    model_.setPairingCode(code);
    model_.submitPairingCode();
}

void HostAppModelCommandTarget::cancelPairing() {
    model_.cancelPairing();
}

void HostAppModelCommandTarget::disconnectReceiver(const DeviceID& receiver) {
    model_.disconnectReceiver(receiver);
}

void HostAppModelCommandTarget::recoverCursorAndDisconnectAll() {
    model_.recoverCursorAndDisconnectAll();
}

void HostAppModelCommandTarget::reconnectRemoteInput() {
    model_.reconnectRemoteInput();
}

bool HostAppModelCommandTarget::moveCursorToDisplay(const DeviceID& receiver) {
    return model_.moveCursorToDisplay(receiver);
}

// Home is what the model calls the Mac main display, so no receiver is named; the model's answer
// is passed back unchanged.
bool HostAppModelCommandTarget::moveCursorHome() {
    return model_.moveCursorToMacMainDisplay();
}

bool HostAppModelCommandTarget::pullFocusedWindow(const DeviceID& receiver) {
    return model_.pullFocusedWindow(receiver);
}

void HostAppModelCommandTarget::recallAllWindowsFromReceiverDisplays() {
    model_.recallAllWindowsFromReceiverDisplays();
}

void HostAppModelCommandTarget::changePresentationMode(const DeviceID& receiver,
                                                       DisplayPresentationMode mode) {
    model_.displayLayouts().changePresentationMode(receiver, mode);
}

bool HostAppModelCommandTarget::hasPresentationModeTransition(const DeviceID& receiver) const {
    return model_.displayLayouts().hasPresentationModeTransition(receiver);
}

void HostAppModelCommandTarget::moveDisplay(const DeviceID& receiver, DisplayEdge edge) {
    model_.displayLayouts().moveDisplay(receiver, edge);
}

// Both offsets keep their sign and size, and only the argument order changes: a nudge of
// (receiver, -8, 0) becomes `setDisplayFineOffset(-8, 0, receiver)`.
void HostAppModelCommandTarget::nudgeDisplay(const DeviceID& receiver, std::int64_t dx,
                                             std::int64_t dy) {
    model_.displayLayouts().setDisplayFineOffset(dx, dy, receiver);
}

void HostAppModelCommandTarget::resetDisplayPlacement(const DeviceID& receiver) {
    model_.displayLayouts().resetDisplayPlacement(receiver);
}

// The controller takes the profile first and the receiver last, the reverse of this method.
void HostAppModelCommandTarget::setQualityCap(const DeviceID& receiver,
                                              StreamQualityProfile profile) {
    model_.displayLayouts().setQualityCap(profile, receiver);
}

std::vector<DisplayModeOption> HostAppModelCommandTarget::displayModeOptions(
    const DeviceID& receiver) const {
    return model_.displayLayouts().displayModeOptions(receiver);
}

void HostAppModelCommandTarget::setReceiverDisplayMode(const DeviceID& receiver,
                                                       const DisplayMode& mode) {
    model_.displayLayouts().setReceiverDisplayMode(receiver, mode);
}

// Each edit maps to one call on the layout controller that carries no amount, so the size of a
// step is decided there and a larger change takes repeated commands. The switch has no default,
// which lets a compiler warn when a new edit is added without a case; a value outside the listed
// ones would do nothing.
void HostAppModelCommandTarget::editDisplayAppearance(const DeviceID& receiver,
                                                      AppearanceEdit edit) {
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
        // These two act on the white point; the six cases above work in pairs on brightness,
        // contrast and saturation.
        case AppearanceEdit::warmer:
            return layouts.warmDisplayWhitePoint(receiver);
        case AppearanceEdit::cooler:
            return layouts.coolDisplayWhitePoint(receiver);
        case AppearanceEdit::reset:
            return layouts.resetDisplayAppearance(receiver);
    }
}

// An empty `brightness` is passed on as empty and not turned into a number, so the controller can
// tell "no value" from 0.0. This call is separate from the brighter and dimmer edits, which go
// through other controller methods.
void HostAppModelCommandTarget::setDisplayPanelBrightness(const DeviceID& receiver,
                                                          std::optional<double> brightness) {
    model_.displayLayouts().setDisplayPanelBrightness(brightness, receiver);
}

void HostAppModelCommandTarget::setHeadPointerFocusEnabled(bool enabled) {
    model_.setHeadPointerFocusEnabled(enabled);
}

void HostAppModelCommandTarget::startCameraCalibration() {
    model_.cameraCalibration().startCameraCalibration();
}

void HostAppModelCommandTarget::applyCalibrationProposal() {
    model_.cameraCalibration().applyCalibrationProposal();
}

void HostAppModelCommandTarget::keepExistingLayout() {
    model_.cameraCalibration().keepExistingLayout();
}

void HostAppModelCommandTarget::cancelCameraCalibration() {
    model_.cameraCalibration().cancelCameraCalibration();
}

// The start is marked as asked for by the user, since a command stands for the user's own request.
void HostAppModelCommandTarget::startSurroundGroupPulse() {
    model_.acousticFlows().surroundGroupPulse().start(
        ReceiverSpeakerTestAuthorization::userInitiated);
}

// Starting goes to the pulse flow itself, but stopping goes through the flows controller, together
// with the Korean text that tells of the stop.
void HostAppModelCommandTarget::stopSurroundGroupPulse() {
    model_.acousticFlows().cancelSurroundGroupPulse(true,
                                                    "동기화 펄스 시험을 안전하게 중지했습니다.");
}

// What the command calls acoustic calibration is the controller's distance flow; its stop below
// goes by the calibration name.
void HostAppModelCommandTarget::startAcousticCalibration() {
    model_.acousticFlows().acousticDistance().start();
}

void HostAppModelCommandTarget::stopAcousticCalibration() {
    model_.acousticFlows().cancelAcousticCalibration("소리 위치 측정을 안전하게 중지했습니다.");
}

void HostAppModelCommandTarget::startListenerLocalization() {
    model_.acousticFlows().startListenerLocalization();
}

void HostAppModelCommandTarget::stopListenerLocalization() {
    model_.acousticFlows().cancelListenerLocalization(
        "사용자 음성 청취 위치 측정을 안전하게 중지했습니다.");
}

void HostAppModelCommandTarget::setAutomaticAmbienceAdaptiveEnabled(bool enabled) {
    model_.setAutomaticAmbienceAdaptiveEnabled(enabled);
}

// The flag is fixed at `false`, so a command offers no choice of the other way to start.
void HostAppModelCommandTarget::startRoomAcousticMeasurement() {
    model_.acousticFlows().roomAcousticMeasurement().start(false);
}

void HostAppModelCommandTarget::stopRoomAcousticMeasurement() {
    model_.acousticFlows().stopRoomAcousticMeasurement(true, "룸 측정을 안전하게 중지했습니다.");
}

// A missing speaker means all of them: with an identifier only that speaker's correction is
// approved, with an empty optional `approveAll` runs. The reply text is the corrections' own.
std::string HostAppModelCommandTarget::approveRoomCorrection(
    const std::optional<DeviceID>& speaker) {
    auto& corrections = model_.acousticFlows().roomCorrections();
    return speaker ? corrections.approve(*speaker) : corrections.approveAll();
}

// Here too an empty optional means all, so a caller that could not resolve a speaker must not pass
// the empty result on, or every correction would be rejected.
std::string HostAppModelCommandTarget::rejectRoomCorrection(
    const std::optional<DeviceID>& speaker) {
    auto& corrections = model_.acousticFlows().roomCorrections();
    return speaker ? corrections.reject(*speaker) : corrections.rejectAll();
}

std::string HostAppModelCommandTarget::roomCorrectionRows() const {
    // The `quorvel::` qualifier is needed: inside the class the bare name finds this member, which
    // takes no arguments and hides the free function. The lambda looks each name up in the model's
    // state when asked for it.
    return quorvel::roomCorrectionRows(
        model_.acousticFlows().roomCorrections(),
        [this](const DeviceID& id) { return deviceDisplayName(model_.state(), id); });
}

void HostAppModelCommandTarget::startSpeakerIdentificationTest(
    const std::optional<SpeakerIdentificationPlan>& plan) {
    // The stop comes before the start so that the tones do not begin over the computer's sound. It
    // is made only while the state says program audio is on; otherwise the message about stopping
    // it would be untrue.
    if (model_.state().programAudioEnabled) {
        model_.stopProgramAudio("스피커 식별음을 재생하기 전에 컴퓨터 소리를 중지했습니다.");
    }
    // An empty `plan` is passed on as it is; what to play without one is for the speaker test to
    // settle.
    model_.acousticFlows().speakerTest().start(ReceiverSpeakerTestAuthorization::userInitiated,
                                               plan);
}

// No flag is kept for this: a test counts as running for as long as the records hold an active
// one.
bool HostAppModelCommandTarget::isSpeakerIdentificationTestRunning() const {
    return model_.acousticFlows().records().activeSpeakerTest.has_value();
}

void HostAppModelCommandTarget::stopSpeakerIdentificationTest() {
    model_.acousticFlows().cancelSpeakerTest(true, "스테레오 스피커 시험을 중지했습니다.");
}

void HostAppModelCommandTarget::confirmLeftSpeaker(const DeviceID& device) {
    model_.acousticFlows().speakerTest().confirmLeftSpeaker(device);
}

void HostAppModelCommandTarget::applyConfirmedSpeakerDisplayPlacement() {
    model_.acousticFlows().speakerTest().applyConfirmedSpeakerDisplayPlacement();
}

// Only asks. `changeSessionMode` does not consult it, so a caller that wants to report a refusal
// has to ask here first.
bool HostAppModelCommandTarget::canChangeSessionMode(const DeviceID& receiver,
                                                     DeviceSessionPreset preset) const {
    return model_.canChangeSessionMode(receiver, preset);
}

void HostAppModelCommandTarget::changeSessionMode(const DeviceID& receiver,
                                                  DeviceSessionPreset preset) {
    model_.changeSessionMode(receiver, preset);
}

// True when either road to a speaker role is open; `addSpeaker` picks between the same two.
bool HostAppModelCommandTarget::canAddSpeaker(const DeviceID& receiver) const {
    return model_.isSpeakerRolePreparationRetryAvailable(receiver) ||
           model_.isSpeakerRoleUpgradeAvailable(receiver);
}

// A retry goes first: if both a retry and an upgrade are available, only the retry runs. In all
// other cases the upgrade is requested, even when neither is available, so the answer is left to
// the model.
void HostAppModelCommandTarget::addSpeaker(const DeviceID& receiver) {
    if (model_.isSpeakerRolePreparationRetryAvailable(receiver)) {
        return model_.retrySpeakerRolePreparation(receiver);
    }
    model_.requestSpeakerRoleUpgrade(receiver);
}

void HostAppModelCommandTarget::continuePermissionSetup() {
    model_.continuePermissionSetup();
}

// The model proposes only the name and this class supplies the folder: `/home/u` and `report.txt`
// give `/home/u/report.txt`. The name has to stay relative, because joining an absolute path with
// `/` would drop the folder.
bool HostAppModelCommandTarget::exportDiagnostics() {
    return model_.exportPrivacySafeDiagnostics(homeFolder_ / model_.proposedDiagnosticsFileName());
}

bool HostAppModelCommandTarget::openKeychainAccess() {
    return model_.openKeychainAccess();
}

void HostAppModelCommandTarget::setProgramAudioEnabled(bool enabled) {
    model_.setProgramAudioEnabled(enabled);
}

void HostAppModelCommandTarget::setIncludesMacLocalSpeaker(bool included) {
    model_.setIncludesMacLocalSpeaker(included);
}

void HostAppModelCommandTarget::setProgramAudioVolume(double volume) {
    model_.setProgramAudioVolume(volume);
}

DeviceID HostAppModelCommandTarget::hostID() const {
    return model_.hostID();
}

// With a controller, the free function of the same name builds the group from it, the state and
// the host's identifier; the qualifier keeps the call from finding this member instead.
ProgramAudioSpeakerGroup HostAppModelCommandTarget::programAudioSpeakerGroup() const {
    if (const ProgramAudioController* audio = model_.programAudio()) {
        return quorvel::programAudioSpeakerGroup(*audio, model_.state(), model_.hostID());
    }
    // Without a controller the title and detail text come from a default layout input, through
    // helpers that take just that input, and the last member stays value-initialised. The caller
    // thus gets a whole group to show and needs no case for missing audio.
    const ProgramAudioLayoutInput nothing;
    return {programAudioLayoutTitle(nothing), programAudioOutputDetailText(nothing), {}};
}

void HostAppModelCommandTarget::toggleProgramAudioGroupPause() {
    withAudio([](auto& audio) { audio.toggleProgramAudioGroupPause(); });
}

// The gain goes on as given, with no range applied here. As with the other mixer verbs, nothing
// tells the caller when there is no controller to take it.
void HostAppModelCommandTarget::setProgramAudioChannelGain(double gain, const DeviceID& channel) {
    withAudio([&](auto& audio) { audio.setProgramAudioChannelGain(gain, channel); });
}

void HostAppModelCommandTarget::setProgramAudioChannelMuted(bool muted, const DeviceID& channel) {
    withAudio([&](auto& audio) { audio.setProgramAudioChannelMuted(muted, channel); });
}

void HostAppModelCommandTarget::setProgramAudioChannelSoloed(bool soloed, const DeviceID& channel) {
    withAudio([&](auto& audio) { audio.setProgramAudioChannelSoloed(soloed, channel); });
}

void HostAppModelCommandTarget::clearProgramAudioSolo() {
    withAudio([](auto& audio) { audio.clearProgramAudioSolo(); });
}

void HostAppModelCommandTarget::resetProgramAudioMixer() {
    withAudio([](auto& audio) { audio.resetProgramAudioMixer(); });
}

// The value is passed through unchanged under the name `step`; its unit and limits are the
// controller's.
void HostAppModelCommandTarget::setProgramAudioDelayTrim(double step, const DeviceID& channel) {
    withAudio([&](auto& audio) { audio.setProgramAudioDelayTrim(step, channel); });
}

void HostAppModelCommandTarget::resetProgramAudioDelayTrim(const DeviceID& channel) {
    withAudio([&](auto& audio) { audio.resetProgramAudioDelayTrim(channel); });
}

void HostAppModelCommandTarget::setProgramAudioDistance(double step, const DeviceID& channel) {
    withAudio([&](auto& audio) { audio.setProgramAudioDistance(step, channel); });
}

void HostAppModelCommandTarget::clearProgramAudioDistance(const DeviceID& channel) {
    withAudio([&](auto& audio) { audio.clearProgramAudioDistance(channel); });
}

// One channel's role is set here, while the reset below names no channel and covers the roles as a
// whole.
void HostAppModelCommandTarget::setProgramAudioChannelRole(SurroundChannelRole role,
                                                           const DeviceID& channel) {
    withAudio([&](auto& audio) { audio.setProgramAudioChannelRole(role, channel); });
}

void HostAppModelCommandTarget::resetProgramAudioChannelRoles() {
    withAudio([](auto& audio) { audio.resetProgramAudioChannelRoles(); });
}

}  // namespace quorvel
