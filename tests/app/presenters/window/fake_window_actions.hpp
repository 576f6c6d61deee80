/*
 * Provides test doubles for the window's actions and its save dialog, which note what was asked
 * and do no real work. An operation turns its name and arguments into one text line, and tests
 * compare the list of lines with exact strings. RecordingWindowActions owns a nested sound
 * recorder and hands it out through soundCalibration(), so window and sound operations land in one
 * list in the order they happened. Answers such as the snapshot, the open results and the save
 * path are public fields that a test sets beforehand.
 */
#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/window/host_window_actions.hpp"
#include "app/presenters/window/sound_calibration_actions.hpp"

namespace quorvel::testing {

// The sound workspace's and the calibration panel's operations, each
// recorded as one line ("name argument…"), in order; they change nothing.
class RecordingSoundActions : public SoundCalibrationActions {
public:
    // Filled by the default record(). A subclass that overrides record() without calling it, as
    // the nested Sound does, leaves this list empty.
    std::vector<std::string> calls;

    // An operation without arguments is recorded as its bare name, with no space after it.
    void startProgramAudioGroup() override { record("startProgramAudioGroup"); }
    void switchProgramAudioOff() override { record("switchProgramAudioOff"); }
    void openSystemAudioCaptureSettings() override { record("openSystemAudioCaptureSettings"); }
    void toggleProgramAudioGroupPaused() override { record("toggleProgramAudioGroupPaused"); }
    void setIncludesMacLocalSpeaker(bool included) override {
        record("setIncludesMacLocalSpeaker " + flag(included));
    }
    // Numbers go through number(), so a volume of 0.5 is recorded as "setProgramAudioVolume 0.5".
    void setProgramAudioVolume(double volume) override {
        record("setProgramAudioVolume " + number(volume));
    }
    void applyRecommendedSpeakerSkin() override { record("applyRecommendedSpeakerSkin"); }
    void clearProgramAudioSolo() override { record("clearProgramAudioSolo"); }
    void resetProgramAudioMixer() override { record("resetProgramAudioMixer"); }
    void resetProgramAudioRoleOverrides() override { record("resetProgramAudioRoleOverrides"); }
    // The arguments keep the order of the signature, value first and device last. The std::string
    // around caseName lets + join it to the literal before it.
    void setProgramAudioChannelRole(SurroundChannelRole role, const DeviceID& device) override {
        record("setProgramAudioChannelRole " + std::string(caseName(role)) + " " +
               device.description());
    }
    void setProgramAudioChannelGain(double gain, const DeviceID& device) override {
        record("setProgramAudioChannelGain " + number(gain) + " " + device.description());
    }
    void setProgramAudioChannelMuted(bool muted, const DeviceID& device) override {
        record("setProgramAudioChannelMuted " + flag(muted) + " " + device.description());
    }
    void setProgramAudioChannelSoloed(bool soloed, const DeviceID& device) override {
        record("setProgramAudioChannelSoloed " + flag(soloed) + " " + device.description());
    }
    void adjustProgramAudioDelayTrim(double milliseconds, const DeviceID& device) override {
        record("adjustProgramAudioDelayTrim " + number(milliseconds) + " " + device.description());
    }
    void resetProgramAudioDelayTrim(const DeviceID& device) override {
        record("resetProgramAudioDelayTrim " + device.description());
    }
    void adjustProgramAudioDistance(double meters, const DeviceID& device) override {
        record("adjustProgramAudioDistance " + number(meters) + " " + device.description());
    }
    void clearProgramAudioDistance(const DeviceID& device) override {
        record("clearProgramAudioDistance " + device.description());
    }
    // The status is appended as it is, spaces included. An empty status still leaves the space
    // after the name, which an expected string has to contain.
    void cancelSpeakerTest(const std::string& status) override {
        record("cancelSpeakerTest " + status);
    }
    void confirmLeftSpeaker(const DeviceID& device) override {
        record("confirmLeftSpeaker " + device.description());
    }
    // A plain repeat has no extra word, so the two forms are "relistenSpeakerTest" and
    // "relistenSpeakerTest swapped".
    void relistenSpeakerTest(bool swapped) override {
        record(swapped ? "relistenSpeakerTest swapped" : "relistenSpeakerTest");
    }
    void cancelSurroundGroupPulse(const std::string& status) override {
        record("cancelSurroundGroupPulse " + status);
    }
    void startAcousticCalibration() override { record("startAcousticCalibration"); }
    void cancelAcousticCalibration(const std::string& status) override {
        record("cancelAcousticCalibration " + status);
    }
    void startListenerLocalization() override { record("startListenerLocalization"); }
    void cancelListenerLocalization(const std::string& status) override {
        record("cancelListenerLocalization " + status);
    }
    void startRoomAcousticMeasurement() override { record("startRoomAcousticMeasurement"); }
    void stopRoomAcousticMeasurement(const std::string& status) override {
        record("stopRoomAcousticMeasurement " + status);
    }
    // A missing speaker is recorded as "all", which keeps a decision without a given speaker
    // distinct from one for a single device.
    void approveRoomCorrection(const std::optional<DeviceID>& speaker) override {
        record("approveRoomCorrection " + (speaker ? speaker->description() : "all"));
    }
    void rejectRoomCorrection(const std::optional<DeviceID>& speaker) override {
        record("rejectRoomCorrection " + (speaker ? speaker->description() : "all"));
    }
    void setAutomaticAmbienceAdaptiveEnabled(bool enabled) override {
        record("setAutomaticAmbienceAdaptiveEnabled " + flag(enabled));
    }
    void startCameraCalibration() override { record("startCameraCalibration"); }
    void cancelCameraCalibration() override { record("cancelCameraCalibration"); }
    void keepExistingLayout() override { record("keepExistingLayout"); }
    void applyCalibrationProposal() override { record("applyCalibrationProposal"); }
    // Only the pixel size enters the line, as in "2732x2048". Two modes of equal size give the
    // same line whatever else differs between them.
    void setReceiverDisplayMode(const DisplayMode& mode, const DeviceID& display) override {
        record("setReceiverDisplayMode " + std::to_string(mode.pixelWidth) + "x" +
               std::to_string(mode.pixelHeight) + " " + display.description());
    }
    // This and the other step operations below take no amount. Two presses therefore show up as
    // two equal lines, and a test counts lines to count steps.
    void brightenDisplayVideo(const DeviceID& display) override {
        record("brightenDisplayVideo " + display.description());
    }
    void dimDisplayVideo(const DeviceID& display) override {
        record("dimDisplayVideo " + display.description());
    }
    void increaseDisplayContrast(const DeviceID& display) override {
        record("increaseDisplayContrast " + display.description());
    }
    void decreaseDisplayContrast(const DeviceID& display) override {
        record("decreaseDisplayContrast " + display.description());
    }
    void increaseDisplaySaturation(const DeviceID& display) override {
        record("increaseDisplaySaturation " + display.description());
    }
    void decreaseDisplaySaturation(const DeviceID& display) override {
        record("decreaseDisplaySaturation " + display.description());
    }
    void warmDisplayWhitePoint(const DeviceID& display) override {
        record("warmDisplayWhitePoint " + display.description());
    }
    void coolDisplayWhitePoint(const DeviceID& display) override {
        record("coolDisplayWhitePoint " + display.description());
    }
    // Writes the same text as the window's own resetDisplayAppearance. In the shared list the two
    // cannot be told apart.
    void resetDisplayAppearance(const DeviceID& display) override {
        record("resetDisplayAppearance " + display.description());
    }
    // An empty value becomes "(none)", so it differs from a brightness of zero, which is recorded
    // as "0".
    void setDisplayPanelBrightness(std::optional<double> value, const DeviceID& display) override {
        record("setDisplayPanelBrightness " + (value ? number(*value) : std::string("(none)")) +
               " " + display.description());
    }
    void moveDisplay(DisplayEdge edge, const DeviceID& display) override {
        record("moveDisplay " + std::string(caseName(edge)) + " " + display.description());
    }
    // Horizontal comes first, then vertical, with signs kept: -8 and 12 give "setDisplayFineOffset
    // -8 12" followed by the display.
    void setDisplayFineOffset(std::int64_t horizontal, std::int64_t vertical,
                              const DeviceID& display) override {
        record("setDisplayFineOffset " + std::to_string(horizontal) + " " +
               std::to_string(vertical) + " " + display.description());
    }
    void resetDisplayPlacement(const DeviceID& display) override {
        record("resetDisplayPlacement " + display.description());
    }

protected:
    // The single point that all operations of this class pass through. Overriding it redirects
    // them together, which is how the window's recorder collects sound calls in its own list.
    virtual void record(std::string line) { calls.push_back(std::move(line)); }

private:
    static std::string flag(bool on) { return on ? "on" : "off"; }
    // A default stream writes at most six significant digits and drops trailing zeros: 0.85 stays
    // "0.85", 1.0 becomes "1" and 0.1234567 becomes "0.123457". Expected strings must use this
    // form.
    static std::string number(double value) {
        std::ostringstream text;
        text << value;
        return text.str();
    }
};

// The model as the window's tests script it: a snapshot the test edits, and
// every operation recorded as one line, in order. The operations change
// nothing, so a control the test works shows the scripted value again (a
// refusal); a test that wants an accepted change edits `window` in
// `onCall`. `Base` is the window's interface or one that extends it (the
// shell's). Main thread.
template <class Base = HostWindowActions>
class RecordingWindowActions : public Base {
public:
    // A test may edit this at any time; the next windowSnapshot() call returns the new content.
    HostWindowSnapshot window;
    // Holds window and sound operations together, so a test can check their order relative to each
    // other.
    std::vector<std::string> calls;
    // Runs after each recorded call, with its line.
    std::function<void(const std::string&)> onCall;
    // What openPrivacySettings answers.
    bool privacySettingsOpen = false;
    // What openApplicationsFolder and openKeychainAccess answer.
    bool placesOpen = true;
    // A fixed name, so that a test can compare the complete text that reaches the save dialog.
    std::string proposedName = "Quorvel-Diagnostics-20240102-030405.json";

    // Returns a copy and records nothing. A snapshot taken earlier does not follow later edits to
    // `window`, and reading the state does not disturb the list of calls.
    HostWindowSnapshot windowSnapshot() const override { return window; }

    void presentPermissionSetupIfNeeded() override { record("presentPermissionSetupIfNeeded"); }
    void cancelQRInvitation() override { record("cancelQRInvitation"); }
    void cancelPairing() override { record("cancelPairing"); }
    // The code goes into the line exactly as typed, without trimming or checking, so a test sees
    // what the control passed on.
    void setPairingCode(std::string code) override { record("setPairingCode " + code); }
    void submitPairingCode() override { record("submitPairingCode"); }
    void refreshReceivers() override { record("refreshReceivers"); }
    void refreshPermissions() override { record("refreshPermissions"); }
    void createQRInvitation() override { record("createQRInvitation"); }
    void setAutomaticReconnectEnabled(bool on) override {
        record("setAutomaticReconnectEnabled " + flag(on));
    }
    // Here `window` is the parameter and hides the snapshot member of the same name.
    void setAutomaticReconnectWindow(TrustedReconnectWindow window) override {
        record("setAutomaticReconnectWindow " + std::string(caseName(window)));
    }
    void setActiveConnectionTimeout(ActiveConnectionTimeout timeout) override {
        record("setActiveConnectionTimeout " + std::string(caseName(timeout)));
    }
    void setConnectionPolicy(ConnectionPolicy policy) override {
        record("setConnectionPolicy " + std::string(caseName(policy)));
    }
    void setNewDeviceSessionPreset(DeviceSessionPreset preset) override {
        record("setNewDeviceSessionPreset " + std::string(caseName(preset)));
    }
    void setMultiReceiverBetaEnabled(bool on) override {
        record("setMultiReceiverBetaEnabled " + flag(on));
    }
    void setPlacement(DisplayEdge edge) override {
        record("setPlacement " + std::string(caseName(edge)));
    }
    void setDefaultQualityProfile(StreamQualityProfile profile) override {
        record("setDefaultQualityProfile " + std::string(caseName(profile)));
    }
    void setTouchInputEnabled(bool on) override { record("setTouchInputEnabled " + flag(on)); }
    void setAccessoryInputEnabled(bool on) override {
        record("setAccessoryInputEnabled " + flag(on));
    }
    void setHasPresentedPermissionSetupThisLaunch(bool on) override {
        record("setHasPresentedPermissionSetupThisLaunch " + flag(on));
    }
    void setShowingPermissionSetup(bool on) override {
        record("setShowingPermissionSetup " + flag(on));
    }
    void setStatusMessage(std::string message) override { record("setStatusMessage " + message); }
    void requestScreenCapturePermission() override { record("requestScreenCapturePermission"); }
    void requestAccessibilityPermission() override { record("requestAccessibilityPermission"); }
    // The answer is read after recording, so onCall can still change it for this very call. With
    // the default false, a test sees the refused case unless it says otherwise.
    bool openPrivacySettings(const std::string& pane, const std::string& failure) override {
        record("openPrivacySettings " + pane + " " + failure);
        return privacySettingsOpen;
    }
    void refreshPermissionStatus() override { record("refreshPermissionStatus"); }
    void continuePermissionSetup() override { record("continuePermissionSetup"); }
    void performConnectionRecoveryAction(ConnectionRecoveryAction action) override {
        record("performConnectionRecoveryAction " + std::string(caseName(action)));
    }
    // Shares its answer with openKeychainAccess; a test that needs different results for the two
    // has to change placesOpen between the calls.
    bool openApplicationsFolder() override {
        record("openApplicationsFolder");
        return placesOpen;
    }
    bool openKeychainAccess() override {
        record("openKeychainAccess");
        return placesOpen;
    }
    // The parameter is named `record` and hides the method, so this operation calls recordCall
    // directly. The resulting line is handled like the others.
    void removeTrustedDevice(const TrustedPeerRecord& record) override {
        recordCall("removeTrustedDevice " + record.displayName + " " +
                   record.deviceID.description());
    }
    void resetTrustedDevices() override { record("resetTrustedDevices"); }
    // A const query, so it leaves no line; only the export that follows is recorded, with the path
    // it was given.
    std::string proposedDiagnosticsFileName() const override { return proposedName; }
    void exportPrivacySafeDiagnostics(const std::string& path) override {
        record("exportPrivacySafeDiagnostics " + path);
    }
    void recoverCursorAndDisconnectAll() override { record("recoverCursorAndDisconnectAll"); }
    // The role set is written as its raw number, since a combination of roles need not have a
    // single case name.
    void connectReceiver(const DiscoveredReceiver& receiver, DeviceSessionRoles roles) override {
        record("connectReceiver " + receiver.displayName + " " + std::to_string(roles.rawValue));
    }
    // This deviceID is a plain number from the USB device and not a DeviceID, hence to_string
    // where others use description().
    void connectUSBDevice(const USBMuxDevice& device, DeviceSessionPreset preset) override {
        record("connectUSBDevice " + std::to_string(device.deviceID) + " " +
               std::string(caseName(preset)));
    }
    void setManualAddress(std::string text) override { record("setManualAddress " + text); }
    void connectManualAddress() override { record("connectManualAddress"); }
    void changePresentationMode(const DeviceID& display, DisplayPresentationMode mode) override {
        record("changePresentationMode " + display.description() + " " +
               std::string(caseName(mode)));
    }
    void stopProgramAudio(const std::string& reason) override {
        record("stopProgramAudio " + reason);
    }
    void startSpeakerIdentificationTest() override { record("startSpeakerIdentificationTest"); }
    void applyConfirmedSpeakerPlacementToDisplays() override {
        record("applyConfirmedSpeakerPlacementToDisplays");
    }
    void startSurroundGroupPulse() override { record("startSurroundGroupPulse"); }
    void disconnectReceiver(const DeviceID& receiver) override {
        record("disconnectReceiver " + receiver.description());
    }
    // A missing name becomes "(none)", which keeps it apart from an empty name, recorded as
    // nothing after the space.
    void applyAutomaticReconnectChoice(TrustedReconnectWindow window,
                                       const std::optional<std::string>& name) override {
        record("applyAutomaticReconnectChoice " + std::string(caseName(window)) + " " +
               name.value_or("(none)"));
    }
    void declineAutomaticReconnect() override { record("declineAutomaticReconnect"); }
    void changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) override {
        record("changeSessionMode " + receiver.description() + " " + std::string(caseName(preset)));
    }
    void moveCursorToDisplay(const DeviceID& display) override {
        record("moveCursorToDisplay " + display.description());
    }
    void returnCursorToMainDisplay() override { record("returnCursorToMainDisplay"); }
    void pullFocusedWindow(const DeviceID& display) override {
        record("pullFocusedWindow " + display.description());
    }
    // Only the Mac's primary display is tested for; any other destination is recorded as
    // receiverDisplay. Returning a window from device 1 thus ends in " macPrimaryDisplay" after
    // the device's description.
    void transferFocusedWindow(const WindowTransferRequest& request) override {
        record("transferFocusedWindow " + request.receiverID.description() +
               (request.destination == WindowTransferDestination::macPrimaryDisplay
                    ? " macPrimaryDisplay"
                    : " receiverDisplay"));
    }
    // Uses to_string, which writes six decimals: 0.85 is recorded as "0.850000". The sound
    // recorder's operation of the same name writes "0.85", so the expected text depends on which
    // interface the control used.
    void setDisplayPanelBrightness(std::optional<double> brightness,
                                   const DeviceID& display) override {
        record("setDisplayPanelBrightness " +
               (brightness ? std::to_string(*brightness) : std::string("(none)")) + " " +
               display.description());
    }
    // The profile precedes the display, as in "setQualityCap lowLatency" followed by the device.
    void setQualityCap(StreamQualityProfile profile, const DeviceID& display) override {
        record("setQualityCap " + std::string(caseName(profile)) + " " + display.description());
    }
    void resetDisplayAppearance(const DeviceID& display) override {
        record("resetDisplayAppearance " + display.description());
    }
    // The upgrade and the retry below are recorded under separate names, so a test can tell which
    // of the two a speaker button asked for.
    void requestSpeakerRoleUpgrade(const DeviceID& receiver) override {
        record("requestSpeakerRoleUpgrade " + receiver.description());
    }
    void retrySpeakerRolePreparation(const DeviceID& receiver) override {
        record("retrySpeakerRolePreparation " + receiver.description());
    }
    void reissueRemoteInputGrants() override { record("reissueRemoteInputGrants"); }
    void recallSecondaryDisplayWindows() override { record("recallSecondaryDisplayWindows"); }
    void allowAutomaticReconnect(const DeviceID& receiver) override {
        record("allowAutomaticReconnect " + receiver.description());
    }
    void setHeadPointerFocusEnabled(bool on) override {
        record("setHeadPointerFocusEnabled " + flag(on));
    }
    void registerHeadPointerDirection(const DeviceID& screen) override {
        record("registerHeadPointerDirection " + screen.description());
    }
    void resetHeadPointerRegistrations() override { record("resetHeadPointerRegistrations"); }
    // Points at a member, so the result is not null, belongs to this object and must not be used
    // after it is gone. Code under test always finds the calibration operations present here.
    SoundCalibrationActions* soundCalibration() override { return &sound_; }

protected:
    // The line is stored before onCall runs, so the callback can look at the full list. It is
    // copied and not moved because the callback still needs it. If the callback performs another
    // operation, that line is added and onCall runs again, so a callback that does this needs a
    // condition to stop.
    void recordCall(std::string line) {
        calls.push_back(line);
        if (onCall) onCall(line);
    }

private:
    // The sound and calibration operations, recorded in the same list.
    class Sound final : public RecordingSoundActions {
    public:
        // Only binds the reference. The owner is still being constructed at this moment, so
        // nothing may be recorded from here.
        explicit Sound(RecordingWindowActions& owner) : owner_(owner) {}

    protected:
        // Replaces the base's storing with the owner's, so onCall runs for sound operations too.
        // Being nested, this class may call the owner's private record().
        void record(std::string line) override { owner_.record(std::move(line)); }

    private:
        RecordingWindowActions& owner_;
    };

    // Repeated here because the helper in RecordingSoundActions is private to that class and this
    // one does not derive from it.
    static std::string flag(bool on) { return on ? "on" : "off"; }
    // Lets operations use the same short name as in the sound recorder. It is not virtual; the
    // storing and the callback are in recordCall.
    void record(std::string line) { recordCall(std::move(line)); }

    // Declared after `calls` and onCall, so it is built after them and destroyed before them, and
    // the list it writes to exists for its whole life.
    Sound sound_{*this};
};

using FakeWindowActions = RecordingWindowActions<>;

// Answers the save dialog as the test says: a path, or a cancel.
class ScriptedSavePaths final : public SavePathProvider {
public:
    // Empty by default, which means the user cancels. It is not used up by a call: the same answer
    // is given until the test changes it.
    std::optional<std::string> answer;
    // Gains one entry per dialog, cancelled ones included, so its size tells how often the user
    // was asked.
    std::vector<std::string> asked;

    std::optional<std::string> chooseSavePath(const std::string& title, const std::string& message,
                                              const std::string& proposedName) override {
        // The three texts are joined with " | " into one entry, so a single comparison covers
        // title, message and proposed name.
        asked.push_back(title + " | " + message + " | " + proposedName);
        return answer;
    }
};

}  // namespace quorvel::testing
