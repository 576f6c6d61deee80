/*
 * Carries out one command of the sound workspace or the calibration panel.
 * performSoundCalibrationCommand first drops commands that need the model when there is none, then
 * visits the variant with SoundPerformer. Each overload there either writes a pending confirmation
 * into the view state or forwards the command's values to the model's actions. Nothing is stored
 * here between calls; the results live in the caller's view state and in the model.
 */
#include "app/presenters/window/sound_calibration_command.hpp"

#include "app/presenters/window/host_root_view_state.hpp"
#include "app/presenters/window/sound_calibration_actions.hpp"

namespace quorvel {

// The special members and the comparison are defaulted here instead of in the class body, so their
// code for all alternatives is generated in this file. An alternative that cannot be copied or
// compared therefore fails to build here.
SoundCalibrationCommand::SoundCalibrationCommand() = default;
SoundCalibrationCommand::SoundCalibrationCommand(const SoundCalibrationCommand&) = default;
// The noexcept matters to containers: a growing std::vector moves its elements only if their move
// cannot throw, and otherwise copies those that can be copied.
SoundCalibrationCommand::SoundCalibrationCommand(SoundCalibrationCommand&&) noexcept = default;
SoundCalibrationCommand& SoundCalibrationCommand::operator=(const SoundCalibrationCommand&) =
    default;
SoundCalibrationCommand& SoundCalibrationCommand::operator=(SoundCalibrationCommand&&) noexcept =
    default;
SoundCalibrationCommand::~SoundCalibrationCommand() = default;
bool SoundCalibrationCommand::operator==(const SoundCalibrationCommand&) const = default;

namespace {

using namespace SoundCommand;

// The commands that only ask for a confirmation: they need no model.
bool changesViewStateOnly(const SoundCalibrationCommand& command) {
    // This list must match the SoundPerformer overloads that touch only `view`. A command missing
    // here is silently dropped when there is no model, and one listed here that calls `a` would
    // dereference null.
    return std::holds_alternative<RequestControlCenterDisconnect>(command) ||
           std::holds_alternative<RequestAudioOnlyDisconnect>(command) ||
           std::holds_alternative<RequestDisplayDisconnect>(command) ||
           std::holds_alternative<RequestDisplayMirror>(command) ||
           std::holds_alternative<RequestStereoTest>(command) ||
           std::holds_alternative<RequestSpeakerDisplayPlacement>(command) ||
           std::holds_alternative<RequestSynchronizedPulse>(command);
}

// `a` is null only for the view-state commands.
struct SoundPerformer {
    // A reference, so the overloads write straight into the caller's view state although they are
    // const.
    HostRootViewState& view;
    // The overloads use this pointer without checking it; the guard in
    // performSoundCalibrationCommand is what makes that valid.
    SoundCalibrationActions* a;

    // There is no catch-all overload, so std::visit does not compile for a new command type until
    // it gets its own overload here. This one splits a single flag into two separate model
    // operations.
    void operator()(const SetMacSoundEnabled& c) const {
        if (c.enabled) {
            a->startProgramAudioGroup();
        } else {
            a->switchProgramAudioOff();
        }
    }
    void operator()(const OpenSystemAudioCaptureSettings&) const {
        a->openSystemAudioCaptureSettings();
    }
    void operator()(const ToggleProgramAudioGroupPaused&) const {
        a->toggleProgramAudioGroupPaused();
    }
    void operator()(const SetIncludesMacLocalSpeaker& c) const {
        a->setIncludesMacLocalSpeaker(c.included);
    }
    void operator()(const SetProgramAudioVolume& c) const { a->setProgramAudioVolume(c.volume); }
    void operator()(const ApplyRecommendedSpeakerSkin&) const { a->applyRecommendedSpeakerSkin(); }
    void operator()(const ClearProgramAudioSolo&) const { a->clearProgramAudioSolo(); }
    void operator()(const ResetProgramAudioMixer&) const { a->resetProgramAudioMixer(); }
    void operator()(const ResetProgramAudioRoleOverrides&) const {
        a->resetProgramAudioRoleOverrides();
    }
    void operator()(const SetProgramAudioChannelRole& c) const {
        a->setProgramAudioChannelRole(c.role, c.device);
    }
    void operator()(const SetProgramAudioChannelGain& c) const {
        a->setProgramAudioChannelGain(c.gain, c.device);
    }
    void operator()(const SetProgramAudioChannelMuted& c) const {
        a->setProgramAudioChannelMuted(c.muted, c.device);
    }
    void operator()(const SetProgramAudioChannelSoloed& c) const {
        a->setProgramAudioChannelSoloed(c.soloed, c.device);
    }
    // The sign passes through unchanged: the menu's earlier item arrives as -5 and its later item
    // as 5.
    void operator()(const AdjustProgramAudioDelayTrim& c) const {
        a->adjustProgramAudioDelayTrim(c.milliseconds, c.device);
    }
    void operator()(const ResetProgramAudioDelayTrim& c) const {
        a->resetProgramAudioDelayTrim(c.device);
    }
    void operator()(const AdjustProgramAudioDistance& c) const {
        a->adjustProgramAudioDistance(c.meters, c.device);
    }
    void operator()(const ClearProgramAudioDistance& c) const {
        a->clearProgramAudioDistance(c.device);
    }
    // Only notes which device to ask about; the connection is untouched. A second request before
    // the answer replaces the first one's device.
    void operator()(const RequestControlCenterDisconnect& c) const {
        view.controlCenterDisconnectID = c.device;
    }
    // Keeps the session from the command, unlike the control-center request above, which keeps a
    // device.
    void operator()(const RequestAudioOnlyDisconnect& c) const {
        view.audioOnlySessionToDisconnect = c.session;
    }
    void operator()(const RequestDisplayDisconnect& c) const {
        view.displayToDisconnect = c.display;
    }
    void operator()(const RequestDisplayMirror& c) const { view.displayToMirror = c.display; }
    // The command names no device, so a flag is enough to ask for the confirmation; the test does
    // not start here.
    void operator()(const RequestStereoTest&) const { view.isConfirmingStereoTest = true; }
    void operator()(const RequestSpeakerDisplayPlacement&) const {
        view.isConfirmingSpeakerDisplayPlacement = true;
    }
    void operator()(const RequestSynchronizedPulse&) const {
        view.isConfirmingSynchronizedPulseTest = true;
    }
    // The status text is chosen here because the model shows whatever the caller gives as the
    // reason. The other cancels that take a status do the same with their own sentence.
    void operator()(const CancelSpeakerTest&) const {
        a->cancelSpeakerTest("스테레오 스피커 시험을 중지했습니다.");
    }
    void operator()(const ConfirmLeftSpeaker& c) const { a->confirmLeftSpeaker(c.device); }
    void operator()(const RelistenSpeakerTest& c) const { a->relistenSpeakerTest(c.swapped); }
    void operator()(const CancelSurroundGroupPulse&) const {
        a->cancelSurroundGroupPulse("동기화 펄스 시험을 안전하게 중지했습니다.");
    }
    void operator()(const StartAcousticCalibration&) const { a->startAcousticCalibration(); }
    void operator()(const CancelAcousticCalibration&) const {
        a->cancelAcousticCalibration("소리 위치 측정을 안전하게 중지했습니다.");
    }
    void operator()(const StartListenerLocalization&) const { a->startListenerLocalization(); }
    void operator()(const CancelListenerLocalization&) const {
        a->cancelListenerLocalization("사용자 음성 청취 위치 측정을 안전하게 중지했습니다.");
    }
    void operator()(const StartRoomAcousticMeasurement&) const {
        a->startRoomAcousticMeasurement();
    }
    void operator()(const StopRoomAcousticMeasurement&) const {
        a->stopRoomAcousticMeasurement("룸 측정을 안전하게 중지했습니다.");
    }
    // The speaker is passed on even when empty, since an empty one means every pending proposal
    // and must not be treated as a missing argument.
    void operator()(const ApproveRoomCorrection& c) const { a->approveRoomCorrection(c.speaker); }
    void operator()(const RejectRoomCorrection& c) const { a->rejectRoomCorrection(c.speaker); }
    void operator()(const SetAutomaticAmbienceAdaptiveEnabled& c) const {
        a->setAutomaticAmbienceAdaptiveEnabled(c.enabled);
    }
    void operator()(const StartCameraCalibration&) const { a->startCameraCalibration(); }
    // Takes no status text, unlike the acoustic cancels, so any message about it is left to the
    // model.
    void operator()(const CancelCameraCalibration&) const { a->cancelCameraCalibration(); }
    void operator()(const KeepExistingLayout&) const { a->keepExistingLayout(); }
    void operator()(const ApplyCalibrationProposal&) const { a->applyCalibrationProposal(); }
    void operator()(const SetReceiverDisplayMode& c) const {
        a->setReceiverDisplayMode(c.mode, c.display);
    }
    void operator()(const StepDisplayAppearance& c) const {
        // One command type covers all the appearance buttons, and the step selects the model
        // operation. Without a default case, compilers that warn about unhandled enumerators can
        // point out a new step; until it has a case, it does nothing.
        switch (c.step) {
            case AppearanceStep::brighten:
                return a->brightenDisplayVideo(c.display);
            case AppearanceStep::dim:
                return a->dimDisplayVideo(c.display);
            case AppearanceStep::increaseContrast:
                return a->increaseDisplayContrast(c.display);
            case AppearanceStep::decreaseContrast:
                return a->decreaseDisplayContrast(c.display);
            case AppearanceStep::increaseSaturation:
                return a->increaseDisplaySaturation(c.display);
            case AppearanceStep::decreaseSaturation:
                return a->decreaseDisplaySaturation(c.display);
            case AppearanceStep::warmWhitePoint:
                return a->warmDisplayWhitePoint(c.display);
            case AppearanceStep::coolWhitePoint:
                return a->coolDisplayWhitePoint(c.display);
            case AppearanceStep::reset:
                return a->resetDisplayAppearance(c.display);
        }
    }
    void operator()(const SetDisplayPanelBrightness& c) const {
        a->setDisplayPanelBrightness(c.brightness, c.display);
    }
    void operator()(const MoveDisplay& c) const { a->moveDisplay(c.edge, c.display); }
    // Both offsets travel together, so a caller changing one axis must also supply the value the
    // other should have.
    void operator()(const SetDisplayFineOffset& c) const {
        a->setDisplayFineOffset(c.horizontal, c.vertical, c.display);
    }
    void operator()(const ResetDisplayPlacement& c) const { a->resetDisplayPlacement(c.display); }
};

}  // namespace

// The view state must always be given, while the actions may be null. With null actions,
// RequestStereoTest still sets its confirmation flag, whereas ToggleProgramAudioGroupPaused
// returns without any change or message.
void performSoundCalibrationCommand(const SoundCalibrationCommand& command,
                                    HostRootViewState& viewState,
                                    SoundCalibrationActions* actions) {
    // Without the model's sound part only the confirmations can be asked for.
    if (actions == nullptr && !changesViewStateOnly(command)) return;
    // From here on, a null `actions` can only accompany a command whose overload writes to the
    // view state. The performer is a temporary that lives for this one call, so the reference and
    // pointer it holds need not outlast it.
    std::visit(SoundPerformer{viewState, actions}, command);
}

}  // namespace quorvel
