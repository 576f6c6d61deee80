/*
 * Feeds one-line text commands to HostCommandChannel::handle and checks both sides of each: which
 * operation of the command target was called, and what reply came back. Most tests use
 * RecordingTarget, which logs calls as text and changes just enough published state for the
 * channel to tell success from refusal; the tests on the real model go through
 * HostAppModelCommandTarget instead. A reply that starts with "오류: " is a refusal, one that starts
 * with "접수됨 · " means the call was made but no new status line came of it, and otherwise the reply
 * is the status or the channel's own text. Malformed lines must be refused before the target is
 * touched, which an empty call log proves.
 */
#include "app/presenters/host_command_channel.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/diagnostics/privacy_safe_diagnostic_report.hpp"
#include "app/presenters/host_app_model_command_target.hpp"
#include "tests/app/model/host_app_model_fixture.hpp"
#include "tests/app/model/program_audio_harness.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Records the calls and answers each with a status of its own; each does
// what it was asked unless `refusing`, when it only says so.
class RecordingTarget final : public HostCommandTarget {
public:
    // Starts as a running host with one connected device that is also a speaker beside the host's
    // own. Both lists are needed: the channel refuses device verbs for a UUID without a session,
    // and mixer verbs for a UUID that is not a row of the group.
    RecordingTarget() {
        state_.isRunning = true;
        ProgramAudioSpeakerRow own;
        own.id = host_;
        ProgramAudioSpeakerRow pad;
        pad.id = DeviceID{*Uuid::parse("3F2A0C1D-1111-4222-8333-444455556666")};
        group_.rows = {own, pad};
        ConnectedDeviceSessionSummary session;
        session.id = pad.id;
        state_.connectedDeviceSessions = {session};
    }

    // Returns the live state by reference, so a status written during a call is there when the
    // channel builds its reply.
    const HostPublishedState& state() const override { return state_; }
    // The three ways to connect share attempt(), which leaves the attempt flag set unless
    // refusing. That flag is how an accepted connection differs from a refused one, since both
    // write a status line.
    void connectManualAddress(const std::string& typed) override { attempt("connect " + typed); }
    void connectReceiver(const DiscoveredReceiver& receiver) override {
        attempt("nearby " + receiver.displayName);
    }
    void connectUSBDevice(const USBMuxDevice& device) override {
        attempt("usb " + device.serialNumber);
    }
    void setNewDeviceSessionPreset(DeviceSessionPreset preset) override {
        record("new-devices " + std::string(caseName(preset)));
    }
    // Also decides the fate of a pairing code: a code sent while this is false still reaches
    // submitPairingCode, but its reply is marked as a refusal.
    bool isConnectionAttemptInProgress() const override { return attempting; }
    void submitPairingCode(const std::string& code) override { record("code " + code); }
    void cancelPairing() override { record("cancel"); }
    void disconnectReceiver(const DeviceID& receiver) override {
        record("disconnect " + receiver.description());
    }
    void recoverCursorAndDisconnectAll() override { record("all"); }
    void reconnectRemoteInput() override { record("input-reconnect"); }
    // The result and the text travel separately: the return value says whether it worked, while
    // the status line is written in both cases and gives the reply its words.
    bool moveCursorToDisplay(const DeviceID& receiver) override {
        record("cursor-to " + receiver.description());
        return !refusing;
    }
    // Logs the call without record(), so no status line changes. The channel has to word this
    // reply itself from the return value.
    bool moveCursorHome() override {
        calls.push_back("cursor-home");
        return !refusing;
    }
    bool pullFocusedWindow(const DeviceID& receiver) override {
        record("window-pull " + receiver.description());
        return !refusing;
    }
    void recallAllWindowsFromReceiverDisplays() override { record("window-recall"); }
    // Refusing leaves the transition flag down, and a mirror or extend request that starts no
    // transition is answered as a refusal.
    void changePresentationMode(const DeviceID& receiver, DisplayPresentationMode mode) override {
        record(std::string(caseName(mode)) + " " + receiver.description());
        if (!refusing) switching = true;
    }
    bool hasPresentationModeTransition(const DeviceID&) const override { return switching; }
    void moveDisplay(const DeviceID& receiver, DisplayEdge edge) override {
        record("place " + receiver.description() + " " + std::string(caseName(edge)));
    }
    // The offsets arrive as parsed numbers, so "+8192" on the line is logged as 8192 without its
    // sign.
    void nudgeDisplay(const DeviceID& receiver, std::int64_t dx, std::int64_t dy) override {
        record("nudge " + receiver.description() + " " + std::to_string(dx) + " " +
               std::to_string(dy));
    }
    void resetDisplayPlacement(const DeviceID& receiver) override {
        record("place-reset " + receiver.description());
    }
    void setQualityCap(const DeviceID& receiver, StreamQualityProfile profile) override {
        record("quality " + receiver.description() + " " + std::string(caseName(profile)));
    }
    // Gives the same list for any receiver. Tests empty it to stand for a display that has not
    // described itself yet.
    std::vector<DisplayModeOption> displayModeOptions(const DeviceID&) const override {
        return modes;
    }
    // Logs the resolved mode rather than the number typed, so choosing 2 must arrive as
    // 2048x1536@60 and an index that is off by one shows up.
    void setReceiverDisplayMode(const DeviceID& receiver, const DisplayMode& mode) override {
        record("display-mode " + receiver.description() + " " + std::to_string(mode.pixelWidth) +
               "x" + std::to_string(mode.pixelHeight) + "@" + std::to_string(mode.refreshRate));
    }
    // The table is indexed by the value of the enumerator, so its order has to follow
    // AppearanceEdit. An enumerator added or moved there needs the same change here, or the log
    // names the wrong edit.
    void editDisplayAppearance(const DeviceID& receiver, AppearanceEdit edit) override {
        static constexpr const char* names[] = {"brighter",     "dimmer",         "moreContrast",
                                                "lessContrast", "moreSaturation", "lessSaturation",
                                                "warmer",       "cooler",         "reset"};
        record("appearance " + receiver.description() + " " + names[static_cast<int>(edit)]);
    }
    // No value means the panel goes back to the device's own brightness, logged as "device"; a
    // value is a fraction, so 40 on the line arrives as 0.4.
    void setDisplayPanelBrightness(const DeviceID& receiver,
                                   std::optional<double> brightness) override {
        record("panel " + receiver.description() + " " +
               (brightness ? std::to_string(*brightness) : std::string("device")));
    }
    // Writes a status field of its own and leaves the general one alone, which lets the test see
    // that the reply is taken from the right field.
    void setHeadPointerFocusEnabled(bool enabled) override {
        calls.push_back(enabled ? "head-pointer on" : "head-pointer off");
        state_.headPointerFocusStatus = "머리 " + std::to_string(calls.size());
    }
    // Progress appears just when the start is accepted. A start after which there is still no
    // progress is reported as refused, with the status line as the reason.
    void startCameraCalibration() override {
        record("calibrate start");
        if (!refusing) state_.calibrationProgress = HostCalibrationProgress{};
    }
    // The validation flag plays the same part for apply: it stays down when refusing, and the
    // reply is then marked as a refusal although the call was made.
    void applyCalibrationProposal() override {
        record("calibrate apply");
        if (!refusing) state_.isValidatingCalibrationApplication = true;
    }
    // Drops the proposal whether or not refusing is set, so a second keep or apply would find
    // nothing to act on.
    void keepExistingLayout() override {
        record("calibrate keep");
        state_.calibrationProposal.reset();
    }
    void cancelCameraCalibration() override {
        record("calibrate cancel");
        state_.calibrationProgress.reset();
    }
    // The start writes the flow's own status, numbered by the call count, while the stop below
    // writes just the general one. The unchanged flow status is what makes a stop answer "접수됨 · 펄스
    // 1".
    void startSurroundGroupPulse() override {
        record("pulse start");
        state_.synchronizedSurroundPulseStatus = "펄스 " + std::to_string(calls.size());
    }
    void stopSurroundGroupPulse() override { record("pulse stop"); }
    void startRoomAcousticMeasurement() override {
        record("room start");
        state_.roomAcousticMeasurementStatus = "룸 " + std::to_string(calls.size());
    }
    void stopRoomAcousticMeasurement() override { record("room stop"); }
    // Here the returned text is itself the reply, so it is a fixed word that differs from any
    // status. No speaker given means all of them.
    std::string approveRoomCorrection(const std::optional<DeviceID>& speaker) override {
        record("approve " + (speaker ? speaker->description() : std::string("all")));
        return "승인";
    }
    std::string rejectRoomCorrection(const std::optional<DeviceID>& speaker) override {
        record("reject " + (speaker ? speaker->description() : std::string("all")));
        return "거절";
    }
    std::string roomCorrectionRows() const override { return "행"; }
    void startAcousticCalibration() override {
        record("range start");
        state_.acousticCalibrationStatus = "거리 " + std::to_string(calls.size());
    }
    void stopAcousticCalibration() override { record("range stop"); }
    void startListenerLocalization() override {
        record("listen start");
        state_.listenerLocalizationStatus = "청취 " + std::to_string(calls.size());
    }
    void stopListenerLocalization() override { record("listen stop"); }
    // Writes a fixed text without a number, since the two settings already give different answers.
    void setAutomaticAmbienceAdaptiveEnabled(bool enabled) override {
        record(enabled ? "ambience on" : "ambience off");
        state_.automaticAmbienceAdaptiveRuntimeStatus = enabled ? "점검 예정" : "꺼짐";
    }
    // Logs the device the plan puts on the left, when there is a plan. That is how a repeat can be
    // told from a swap: the same two devices, but another one on the left. A fresh start passes no
    // plan and logs no device.
    void startSpeakerIdentificationTest(
        const std::optional<SpeakerIdentificationPlan>& plan) override {
        const auto left = plan ? plan->assignment(SpeakerIdentificationRole::left) : std::nullopt;
        stereo("lr start" + (left ? " " + left->deviceID.description() : std::string()));
        if (!refusing) testRunning = true;
    }
    bool isSpeakerIdentificationTestRunning() const override { return testRunning; }
    // Clears the running flag even when refusing, unlike the start, which sets it just when
    // accepted.
    void stopSpeakerIdentificationTest() override {
        stereo("lr stop");
        testRunning = false;
    }
    // Confirming moves the pending plan into the confirmed slot. The copy has to come before the
    // reset, or the confirmed plan would be empty. When refusing, the early return leaves both
    // plans as they were, and the channel reports a refusal.
    void confirmLeftSpeaker(const DeviceID& device) override {
        stereo("lr left " + device.description());
        if (refusing) return;
        state_.confirmedSpeakerIdentificationPlan = state_.pendingSpeakerIdentificationPlan;
        state_.pendingSpeakerIdentificationPlan.reset();
    }
    // Changes no plan. Whether the reply is a refusal depends on a confirmed plan being there, not
    // on anything this call does.
    void applyConfirmedSpeakerDisplayPlacement() override { stereo("lr displays"); }
    // A negative answer does not stop the channel from calling changeSessionMode: the refusal test
    // expects exactly one call for the line. The host thus gets to write its reason, and this
    // answer marks the reply as a refusal.
    bool canChangeSessionMode(const DeviceID&, DeviceSessionPreset) const override {
        return !refusing;
    }
    void changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) override {
        record("mode " + receiver.description() + " " + std::string(caseName(preset)));
    }
    // Works with addSpeaker as the check above does with changeSessionMode: the call is made in
    // any case, and a false here turns the reply into a refusal.
    bool canAddSpeaker(const DeviceID&) const override { return !refusing; }
    void addSpeaker(const DeviceID& receiver) override {
        record("speaker " + receiver.description());
    }
    void continuePermissionSetup() override { record("permissions"); }
    // The return value decides between success and refusal, and the status line supplies the words
    // in both cases; openKeychainAccess follows the same pattern.
    bool exportDiagnostics() override {
        record("diagnostics");
        return !refusing;
    }
    bool openKeychainAccess() override {
        record("keyring");
        return !refusing;
    }
    // The switch is compared with what was asked: if it stays off after "sound on", the reply is a
    // refusal carrying the audio status.
    void setProgramAudioEnabled(bool enabled) override {
        speaker(enabled ? "sound on" : "sound off");
        if (!refusing) state_.programAudioEnabled = enabled;
    }
    void setIncludesMacLocalSpeaker(bool included) override {
        speaker(included ? "local-speaker on" : "local-speaker off");
        if (!refusing) state_.includesMacLocalSpeaker = included;
    }
    void setProgramAudioVolume(double volume) override {
        speaker("volume " + std::to_string(volume));
    }
    DeviceID hostID() const override { return host_; }
    ProgramAudioSpeakerGroup programAudioSpeakerGroup() const override { return group_; }
    // Flips the flag, so a pause that is refused can be recognised by the flag not having changed.
    void toggleProgramAudioGroupPause() override {
        speaker("pause");
        if (!refusing) state_.programAudioPaused = !state_.programAudioPaused;
    }
    // The gain is a plain fraction and is logged with six decimals, the format of std::to_string:
    // 0.35 becomes 0.350000.
    void setProgramAudioChannelGain(double gain, const DeviceID& channel) override {
        speaker("gain " + channel.description() + " " + std::to_string(gain));
    }
    void setProgramAudioChannelMuted(bool muted, const DeviceID& channel) override {
        speaker("mute " + channel.description() + (muted ? " on" : " off"));
    }
    void setProgramAudioChannelSoloed(bool soloed, const DeviceID& channel) override {
        speaker("solo " + channel.description() + (soloed ? " on" : " off"));
    }
    void clearProgramAudioSolo() override { speaker("solo clear"); }
    void resetProgramAudioMixer() override { speaker("mixer-reset"); }
    // Takes a step in milliseconds rather than a final value, and keeps no running total, so the
    // log shows exactly what the line asked for. The reset has its own method and its own log
    // text.
    void setProgramAudioDelayTrim(double step, const DeviceID& channel) override {
        speaker("trim " + channel.description() + " " + std::to_string(step));
    }
    void resetProgramAudioDelayTrim(const DeviceID& channel) override {
        speaker("trim " + channel.description() + " reset");
    }
    void setProgramAudioDistance(double step, const DeviceID& channel) override {
        speaker("distance " + channel.description() + " " + std::to_string(step));
    }
    void clearProgramAudioDistance(const DeviceID& channel) override {
        speaker("distance " + channel.description() + " clear");
    }
    // Logs the enumerator's name, which is also the spelling the command line takes, such as
    // surroundRight.
    void setProgramAudioChannelRole(SurroundChannelRole role, const DeviceID& channel) override {
        speaker("role " + channel.description() + " " + std::string(caseName(role)));
    }
    void resetProgramAudioChannelRoles() override { speaker("role reset"); }

    // Public on purpose of use: the tests prepare the state, identifiers and group directly before
    // a line is handled, and read the state afterwards to work out the expected reply.
    HostPublishedState state_;
    DeviceID host_{*Uuid::parse("AAAAAAAA-1111-4222-8333-444455556666")};
    ProgramAudioSpeakerGroup group_;
    // The receiver's panel at 120 Hz under the automatic cap: native, then
    // larger text.
    std::vector<DisplayModeOption> modes = {
        {DisplayModePreset::native, DisplayMode{2732, 2048, 2.0, 120}},
        {DisplayModePreset::largerText, DisplayMode{2048, 1536, 1.5, 60}},
    };
    // One text per call, in order. An empty list proves that a line was refused before it reached
    // the host, and the last entry shows which operation ran with which arguments.
    std::vector<std::string> calls;
    bool attempting = false;
    // Makes the operations log their call but leave out their effect, as a host does that declines
    // and says why in its status line.
    bool refusing = false;
    bool switching = false;
    bool testRunning = false;
    // Whether a call writes its status line at all.
    bool speaks = true;

private:
    // The call is stored before the status is built, so the number in the status is the position
    // of the call: the first gives "상태 1". As each text is new, a reply built from an older status
    // cannot match.
    void record(std::string call) {
        calls.push_back(std::move(call));
        if (speaks) state_.statusMessage = "상태 " + std::to_string(calls.size());
    }
    // The flag is set after the call is logged and is not cleared here, so later lines on the same
    // target see an attempt under way unless a test resets it.
    void attempt(std::string call) {
        record(std::move(call));
        if (!refusing) attempting = true;
    }
    // Writes the status of the speaker test instead of the general one, and does so even when
    // speaks is false.
    void stereo(std::string call) {
        calls.push_back(std::move(call));
        state_.stereoTestStatus = "좌우 " + std::to_string(calls.size());
    }
    // The audio counterpart of record(): the same numbering, but in the program audio status, so a
    // reply taken from the wrong field differs in its first word.
    void speaker(std::string call) {
        calls.push_back(std::move(call));
        if (speaks) state_.programAudioStatus = "소리 " + std::to_string(calls.size());
    }
};

// Runs well-formed lines on one shared target, so the log grows and the last entry belongs to the
// current line.
TEST(HostCommandChannel, EachVerbCallsItsOperationAndRepliesWithTheStatus) {
    RecordingTarget target;
    DiscoveredReceiver nearby;
    nearby.displayName = "거실 iPad";
    target.state_.discoveredReceivers = {nearby};
    target.state_.usbDevices = {USBMuxDevice{3, "SERIAL3", "USB"}};
    const DeviceID receiver{*Uuid::parse("3F2A0C1D-1111-4222-8333-444455556666")};
    struct Case {
        std::string line;
        std::string call;
    };
    // The table also fixes the rules of parsing: a trailing newline or CRLF is dropped, list
    // positions count from 1, and UUIDs are taken in either letter case but logged in upper case.
    // A nudge of 8192 in either direction is the largest accepted, as 8193 is refused further
    // down.
    const Case cases[] = {
        {"connect 127.0.0.1", "connect 127.0.0.1"},
        {"connect-nearby 1", "nearby 거실 iPad"},
        {"usb 1\n", "usb SERIAL3"},
        {"code 123 456", "code 123 456"},
        {"code 123456\r\n", "code 123456"},
        {"cancel", "cancel"},
        {"disconnect 3f2a0c1d-1111-4222-8333-444455556666", "disconnect " + receiver.description()},
        {"disconnect all", "all"},
        {"input-reconnect", "input-reconnect"},
        {"cursor-to 3f2a0c1d-1111-4222-8333-444455556666", "cursor-to " + receiver.description()},
        {"window-pull 3f2a0c1d-1111-4222-8333-444455556666",
         "window-pull " + receiver.description()},
        {"window-recall", "window-recall"},
        {"mode 3f2a0c1d-1111-4222-8333-444455556666 audioOnly",
         "mode " + receiver.description() + " audioOnly"},
        {"mode 3F2A0C1D-1111-4222-8333-444455556666 displayAndAudio",
         "mode " + receiver.description() + " displayAndAudio"},
        {"speaker 3f2a0c1d-1111-4222-8333-444455556666", "speaker " + receiver.description()},
        {"permissions", "permissions"},
        {"diagnostics", "diagnostics"},
        {"keyring", "keyring"},
        {"mirror 3f2a0c1d-1111-4222-8333-444455556666", "mirrored " + receiver.description()},
        {"extend 3f2a0c1d-1111-4222-8333-444455556666", "extended " + receiver.description()},
        {"place 3f2a0c1d-1111-4222-8333-444455556666 above",
         "place " + receiver.description() + " above"},
        {"nudge 3f2a0c1d-1111-4222-8333-444455556666 -50 0",
         "nudge " + receiver.description() + " -50 0"},
        {"nudge 3f2a0c1d-1111-4222-8333-444455556666 +8192 -8192",
         "nudge " + receiver.description() + " 8192 -8192"},
        {"place-reset 3f2a0c1d-1111-4222-8333-444455556666",
         "place-reset " + receiver.description()},
        {"quality 3f2a0c1d-1111-4222-8333-444455556666 lowLatency",
         "quality " + receiver.description() + " lowLatency"},
        {"display-mode 3f2a0c1d-1111-4222-8333-444455556666 2",
         "display-mode " + receiver.description() + " 2048x1536@60"},
        {"appearance 3f2a0c1d-1111-4222-8333-444455556666 brightness+",
         "appearance " + receiver.description() + " brighter"},
        {"appearance 3f2a0c1d-1111-4222-8333-444455556666 contrast-",
         "appearance " + receiver.description() + " lessContrast"},
        {"appearance 3f2a0c1d-1111-4222-8333-444455556666 saturation+",
         "appearance " + receiver.description() + " moreSaturation"},
        {"appearance 3f2a0c1d-1111-4222-8333-444455556666 warmer",
         "appearance " + receiver.description() + " warmer"},
        {"appearance 3f2a0c1d-1111-4222-8333-444455556666 cooler",
         "appearance " + receiver.description() + " cooler"},
        {"appearance 3f2a0c1d-1111-4222-8333-444455556666 reset",
         "appearance " + receiver.description() + " reset"},
        {"appearance 3f2a0c1d-1111-4222-8333-444455556666 panel 40",
         "panel " + receiver.description() + " 0.400000"},
        {"appearance 3f2a0c1d-1111-4222-8333-444455556666 panel device",
         "panel " + receiver.description() + " device"},
    };
    for (const auto& c : cases) {
        // A code goes to the pairing under way; a connection starts one.
        target.attempting = c.line.starts_with("code");
        const std::string reply = HostCommandChannel::handle(c.line, target);
        // Stops the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(target.calls.empty()) << c.line;
        EXPECT_EQ(target.calls.back(), c.call) << c.line;
        // The status has just been rewritten with a new number, so equality shows that the reply
        // was built after the call and not before it.
        EXPECT_EQ(reply, target.state_.statusMessage) << c.line;
        EXPECT_FALSE(HostCommandChannel::isRefusal(reply)) << c.line;
        // A pairing code must not be echoed. The check runs for all lines, which works because the
        // call counts here stay far below 123.
        EXPECT_EQ(reply.find("123"), std::string::npos) << c.line;
    }
}

// `display-mode UUID` lists what the display may run, numbered as the choice
// takes them; a receiver that has not described itself has nothing to list.
TEST(HostCommandChannel, DisplayModeListsTheOfferedModesNumbered) {
    // The default modes are a native one at scale 2 and 120 Hz and a larger-text one at scale 1.5
    // and 60 Hz, which gives both a whole and a fractional scale to print.
    RecordingTarget target;
    const std::string line = "display-mode 3f2a0c1d-1111-4222-8333-444455556666";
    EXPECT_EQ(HostCommandChannel::handle(line, target),
              "1: 2732x2048 @2x 120 Hz (native) | 2: 2048x1536 @1.5x 60 Hz (largerText)");
    // Listing is a pure read: the same verb calls the host just when a number follows the UUID.
    EXPECT_TRUE(target.calls.empty());
    target.modes.clear();
    // With nothing offered, both the bare listing and a choice of 1 are refused; an empty reply
    // would look like an answer.
    EXPECT_TRUE(HostCommandChannel::isRefusal(HostCommandChannel::handle(line, target)));
    EXPECT_TRUE(HostCommandChannel::isRefusal(HostCommandChannel::handle(line + " 1", target)));
    EXPECT_TRUE(target.calls.empty());
}

TEST(HostCommandChannel, SoundAndSpeakerVerbsReplyWithTheProgramAudioStatus) {
    RecordingTarget target;
    // A value the audio verbs must not return. It makes a reply taken from the general status
    // visible at once.
    target.state_.statusMessage = "general";
    target.state_.programAudioStatus = "여러 기기의 재생 시각을 안전하게 맞추는 중입니다.";
    // Pause is refused while the sound is off, so it has to be on before the loop. For the same
    // reason "sound off" is the last row: it clears this flag on the shared target.
    target.state_.programAudioEnabled = true;
    const std::string id = "3F2A0C1D-1111-4222-8333-444455556666";
    const std::string lower = "3f2a0c1d-1111-4222-8333-444455556666";
    // Volume is a percentage and gain a fraction: "volume 35" arrives as 0.35, and so does "gain
    // 0.35". Steps keep their sign, so "+5" is 5 and "-5" is -5. Clearing the solo gives the same
    // call with or without a UUID, and the host's own identifier is accepted as a channel.
    const std::pair<std::string, std::string> cases[] = {
        {"sound on", "sound on"},
        {"local-speaker on", "local-speaker on"},
        {"local-speaker off", "local-speaker off"},
        {"volume 0", "volume 0.000000"},
        {"volume 35", "volume 0.350000"},
        {"volume 100", "volume 1.000000"},
        {"pause", "pause"},
        {"gain " + lower + " 0.35", "gain " + id + " 0.350000"},
        {"gain " + lower + " 1", "gain " + id + " 1.000000"},
        {"gain " + lower + " 0", "gain " + id + " 0.000000"},
        {"mute " + lower + " on", "mute " + id + " on"},
        {"mute " + lower + " off", "mute " + id + " off"},
        {"solo " + lower + " on", "solo " + id + " on"},
        {"solo " + lower + " off", "solo " + id + " off"},
        {"solo " + lower + " clear", "solo clear"},
        {"solo clear", "solo clear"},
        {"mixer-reset", "mixer-reset"},
        {"trim " + lower + " +5", "trim " + id + " 5.000000"},
        {"trim " + lower + " -5", "trim " + id + " -5.000000"},
        {"trim " + lower + " reset", "trim " + id + " reset"},
        {"distance " + lower + " -0.25", "distance " + id + " -0.250000"},
        {"distance " + lower + " +0.25", "distance " + id + " 0.250000"},
        {"distance " + lower + " clear", "distance " + id + " clear"},
        {"role " + lower + " surroundRight", "role " + id + " surroundRight"},
        {"role " + lower + " center", "role " + id + " center"},
        {"role reset", "role reset"},
        {"gain aaaaaaaa-1111-4222-8333-444455556666 0.5",
         "gain AAAAAAAA-1111-4222-8333-444455556666 0.500000"},
        {"sound off", "sound off"},
    };
    for (const auto& [line, call] : cases) {
        // Guards the table itself, since a line over the limit would be refused for its length.
        // The longest here is the role line with surroundRight: 5 + 36 + 14 = 55 bytes.
        ASSERT_LE(line.size(), HostCommandChannel::kMaximumLineBytes) << line;
        const std::string reply = HostCommandChannel::handle(line, target);
        ASSERT_FALSE(target.calls.empty()) << line;
        EXPECT_EQ(target.calls.back(), call) << line;
        EXPECT_EQ(reply, target.state_.programAudioStatus) << line;
    }
}

// The reply follows what the verb did: the host's refusal says why and is
// marked as one; a verb whose effect is still to come (or says nothing)
// answers "접수됨" with the line as it stands, never as if the line were its
// answer.
TEST(HostCommandChannel, RefusalsAreMarkedAndSilentVerbsSayAccepted) {
    const DeviceID receiver{*Uuid::parse("3F2A0C1D-1111-4222-8333-444455556666")};
    const std::string id = receiver.rawValue.lowercasedString();
    // These verbs reach the host and are declined there. The channel learns of it in different
    // ways: from a return value, from a flag that did not change, or from a check such as
    // canAddSpeaker.
    const std::string refusals[] = {
        "connect 127.0.0.1", "sound on",        "local-speaker on", "mode " + id + " audioOnly",
        "speaker " + id,     "diagnostics",     "keyring",          "pause",
        "code 123456",       "cursor-to " + id, "mirror " + id,
    };
    for (const auto& line : refusals) {
        // A fresh target per line keeps flags from one refusal out of the next and lets the call
        // count be exactly one.
        RecordingTarget target;
        // Pause needs the sound on to get as far as the host. For "sound on" the flag must start
        // false, because a switch that is already on would not show the refusal.
        target.state_.programAudioEnabled = line == "pause";
        target.refusing = true;
        const std::string reply = HostCommandChannel::handle(line, target);
        ASSERT_EQ(target.calls.size(), 1u) << line;
        EXPECT_TRUE(HostCommandChannel::isRefusal(reply)) << line << " -> " << reply;
        // Picks the status field that belongs to the verb, as the audio verbs explain themselves
        // in the program audio status and the others in the general one.
        const bool audio =
            line.starts_with("sound") || line.starts_with("local-speaker") || line == "pause";
        // Fixes the exact form: the marker, then the host's own words with nothing added.
        EXPECT_EQ(reply, "오류: " + (audio ? target.state_.programAudioStatus
                                           : target.state_.statusMessage))
            << line;
    }

    // An attempt already under way makes the host refuse another.
    RecordingTarget busy;
    busy.attempting = true;
    EXPECT_TRUE(
        HostCommandChannel::isRefusal(HostCommandChannel::handle("connect 10.0.0.2", busy)));

    // A target that acts but writes no status. The lines set below are left over from earlier
    // work, so returning them bare would present old news as the result of this command.
    RecordingTarget quiet;
    quiet.speaks = false;
    quiet.state_.statusMessage = "주변 기기를 찾는 중입니다.";
    quiet.state_.programAudioEnabled = true;
    quiet.state_.programAudioStatus = "컴퓨터 음악·영상 소리 전송 중";
    EXPECT_EQ(HostCommandChannel::handle("connect 10.0.0.2", quiet),
              "접수됨 · 주변 기기를 찾는 중입니다.");
    EXPECT_EQ(HostCommandChannel::handle("volume 40", quiet),
              "접수됨 · 컴퓨터 음악·영상 소리 전송 중");
    // The switch does change here, as the flag shows afterwards, yet the status still says that
    // sound is being sent. The accepted prefix keeps that old line from reading as the answer.
    EXPECT_EQ(HostCommandChannel::handle("sound off", quiet),
              "접수됨 · 컴퓨터 음악·영상 소리 전송 중");
    EXPECT_FALSE(quiet.state_.programAudioEnabled);

    // What the host would ignore without a word is refused here.
    RecordingTarget target;
    // Stopping the host does not clear the default session and group, so the first two refusals
    // below come from the unknown UUID and not from the host being stopped.
    target.state_.isRunning = false;
    EXPECT_EQ(HostCommandChannel::handle("disconnect 00000000-0000-4000-8000-000000000001", target),
              "오류: 그 UUID의 기기는 연결되어 있지 않습니다.");
    EXPECT_EQ(HostCommandChannel::handle("gain 00000000-0000-4000-8000-000000000001 0.5", target),
              "오류: 그 UUID는 스피커 그룹의 채널이 아닙니다.");
    // The sound is off by default, so there is no group playing to pause.
    EXPECT_EQ(HostCommandChannel::handle("pause", target),
              "오류: 재생 중인 스피커 그룹이 없습니다.");
    // One entry makes the position 1 valid. Without it the line would be refused for its number,
    // and the check for a running host would go untested.
    target.state_.discoveredReceivers = {DiscoveredReceiver{}};
    EXPECT_EQ(HostCommandChannel::handle("connect-nearby 1", target),
              "오류: 호스트가 실행 중이 아닙니다.");
    EXPECT_TRUE(target.calls.empty());
}

TEST(HostCommandChannel, BadLinesAreRefusedWithoutACall) {
    RecordingTarget target;
    const std::string id = "3f2a0c1d-1111-4222-8333-444455556666";
    // One USB device and no nearby receiver, so "usb 2" and "connect-nearby 1" are well formed but
    // point past the end of their lists.
    target.state_.usbDevices = {USBMuxDevice{3, "SERIAL3", "USB"}};
    // Two lines of 65 bytes come first, one byte over the limit. The rest cover missing and
    // surplus arguments, wrong letter case, values just outside a range such as volume 101 or
    // nudge 8193, and number forms that a lenient parser would take: nan, inf, 0x10, 1e-1, 5ms.
    // The UUID that starts with 99999999 is well formed but belongs to no session.
    const std::string lines[] = {
        std::string(65, 'a'),
        "connect " + std::string(57, 'a'),
        "frobnicate",
        "",
        "connect",
        "usb 0",
        "usb 2",
        "usb one",
        "usb -1",
        "connect-nearby 1",
        "code 12a456",
        "code 12345",
        "code 1234567",
        "disconnect nobody",
        "disconnect 00000000-0000-0000-0000-000000000000",
        "receivers now",
        "cancel please",
        "mode",
        "mode 3f2a0c1d-1111-4222-8333-444455556666",
        "mode nobody audioOnly",
        "mode 00000000-0000-0000-0000-000000000000 audioOnly",
        "mode 3f2a0c1d-1111-4222-8333-444455556666 calibrationSensor",
        "mode 3f2a0c1d-1111-4222-8333-444455556666 inputController",
        "mode 3f2a0c1d-1111-4222-8333-444455556666 speaker",
        "mode 3f2a0c1d-1111-4222-8333-444455556666 audioOnly x",
        "speaker",
        "speaker all",
        "permissions now",
        "diagnostics /etc/passwd",
        "keyring --help",
        "sound",
        "sound maybe",
        "local-speaker ON",
        "volume",
        "volume 101",
        "volume -5",
        "volume 50%",
        "volume +5",
        "gain",
        "gain nobody 0.5",
        "gain 00000000-0000-0000-0000-000000000000 0.5",
        "gain " + id,
        "gain " + id + " 1.5",
        "gain " + id + " -0.2",
        "gain " + id + " nan",
        "gain " + id + " 0.5x",
        "gain " + id + " 1e-1",
        "mute " + id,
        "mute " + id + " yes",
        "solo " + id + " maybe",
        "solo",
        "trim " + id + " inf",
        "trim " + id + " -",
        "trim " + id + " ++5",
        "trim " + id + " 5ms",
        "distance " + id + " reset",
        "distance " + id + " 0x10",
        "role " + id + " FrontLeft",
        "role " + id + " left",
        "role " + id,
        "pause now",
        "mixer-reset all",
        "speakers all",
        "mirror",
        "mirror nobody",
        "extend 00000000-0000-0000-0000-000000000000",
        "mirror 99999999-1111-4222-8333-444455556666",
        "place " + id,
        "place " + id + " Left",
        "place " + id + " up",
        "nudge " + id + " 50",
        "nudge " + id + " 50 x",
        "nudge " + id + " 8193 0",
        "nudge " + id + " 0 -9000",
        "nudge " + id + " 1.5 0",
        "nudge " + id + " 0 0 0",
        "place-reset",
        "quality " + id,
        "quality " + id + " low",
        "quality " + id + " Quality",
        "display-mode",
        "display-mode nobody",
        "display-mode " + id + " 0",
        "display-mode " + id + " 3",
        "display-mode " + id + " two",
        "display-mode 99999999-1111-4222-8333-444455556666 1",
        "appearance " + id,
        "appearance " + id + " brightness",
        "appearance " + id + " Warmer",
        "appearance " + id + " panel",
        "appearance " + id + " panel 5",
        "appearance " + id + " panel 101",
        "appearance " + id + " panel 0.5",
        "appearance " + id + " panel off",
        "appearance 99999999-1111-4222-8333-444455556666 reset",
    };
    for (const auto& line : lines) {
        const std::string reply = HostCommandChannel::handle(line, target);
        // The marker is spelled out here rather than tested through isRefusal, so this loop also
        // pins the prefix itself.
        EXPECT_TRUE(reply.starts_with("오류: ")) << line << " -> " << reply;
    }
    // Checked once after the loop, as a single call from any of the lines would leave an entry
    // behind.
    EXPECT_TRUE(target.calls.empty());
    // 64 bytes is still one command.
    HostCommandChannel::handle("connect " + std::string(56, 'a'), target);
    // The verb and its space take 8 bytes and the argument 56, which makes exactly 64. The log was
    // empty until now, so one entry means that this line got through.
    EXPECT_EQ(target.calls.size(), 1u);
}

// The verb table is the channel's own: each verb it lists is known to the
// channel (whatever its arguments), the unknown reply names every one and
// points to the help, and the retired `mac-speaker` is unknown.
TEST(HostCommandChannel, CalibrateVerbsFollowTheCalibration) {
    RecordingTarget target;
    // One row is a line, the state it meets and the outcome. The call and the refusal are kept
    // apart because a line can be refused by the channel with no call made, or by the host after
    // the call.
    struct Case {
        std::string line;
        std::function<void(RecordingTarget&)> before;
        std::optional<std::string> call;  // none: refused before any call
        bool refused;
    };
    // A default proposal is enough, because the channel looks at whether there is one and not at
    // what it contains.
    const auto withProposal = [](RecordingTarget& t) {
        t.state_.calibrationProposal = DisplayCalibrationProposal{};
    };
    // Cancel needs progress, and apply and keep need a proposal; without them the line stops in
    // the channel. Start has no such condition, so its refusal can come from the host alone.
    const Case cases[] = {
        {"calibrate start", [](auto&) {}, "calibrate start", false},
        // The host says why it did not start in its status line.
        {"calibrate start", [](auto& t) { t.refusing = true; }, "calibrate start", true},
        {"calibrate cancel", [](auto&) {}, std::nullopt, true},
        {"calibrate cancel",
         [](auto& t) { t.state_.calibrationProgress = HostCalibrationProgress{}; },
         "calibrate cancel", false},
        {"calibrate apply", [](auto&) {}, std::nullopt, true},
        {"calibrate apply", withProposal, "calibrate apply", false},
        {"calibrate apply",
         [&](auto& t) {
             // Both conditions are needed: without the proposal the line would never reach the
             // host, and the host's refusal would not be tested.
             withProposal(t);
             t.refusing = true;
         },
         "calibrate apply", true},
        {"calibrate keep", [](auto&) {}, std::nullopt, true},
        {"calibrate keep", withProposal, "calibrate keep", false},
        {"calibrate", [](auto&) {}, std::nullopt, true},
        {"calibrate now", [](auto&) {}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        // A new target for each row, since apply, keep and cancel change the state that the next
        // row depends on.
        RecordingTarget t;
        c.before(t);
        const std::string reply = HostCommandChannel::handle(c.line, t);
        EXPECT_EQ(HostCommandChannel::isRefusal(reply), c.refused) << c.line << ": " << reply;
        if (c.call) {
            ASSERT_EQ(t.calls.size(), 1u) << c.line;
            EXPECT_EQ(t.calls[0], *c.call) << c.line;
            // Looks for the status inside the reply instead of comparing the two, so one check
            // serves the accepted replies and those with the refusal marker in front.
            EXPECT_NE(reply.find(t.state_.statusMessage), std::string::npos) << c.line;
        } else {
            EXPECT_TRUE(t.calls.empty()) << c.line;
        }
    }
}

// The mode new receivers connect in: any connection choice, the sensor's too.
TEST(HostCommandChannel, NewDevicesTakesEveryConnectionChoiceAndNothingElse) {
    // A row without a call is one the channel must refuse. The name inputController is turned down
    // here just as an unknown word such as "sensor" is.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"new-devices calibrationSensor", "new-devices calibrationSensor"},
        {"new-devices displayOnly", "new-devices displayOnly"},
        {"new-devices inputController", std::nullopt},
        {"new-devices", std::nullopt},
        {"new-devices sensor", std::nullopt},
    };
    for (const auto& [line, call] : cases) {
        RecordingTarget t;
        const std::string reply = HostCommandChannel::handle(line, t);
        // Refused and not called are the same thing in this table, so the missing call doubles as
        // the expected refusal.
        EXPECT_EQ(HostCommandChannel::isRefusal(reply), !call) << line << ": " << reply;
        // Comparing the whole log catches a second call as well as a wrong one.
        EXPECT_EQ(t.calls, call ? std::vector<std::string>{*call} : std::vector<std::string>{})
            << line;
    }
}

TEST(HostCommandChannel, SpeakerTestVerbsReplyWithTheTestsStatus) {
    const DeviceID left{*Uuid::parse("11111111-1111-4222-8333-444455556666")};
    const DeviceID right{*Uuid::parse("22222222-1111-4222-8333-444455556666")};
    // The order matters: the plan made from this pair puts the first device on the left, which the
    // expected call of "lr again" relies on.
    const DeviceID pair[] = {left, right};
    // Stands for a test that has been played and waits for an answer. Again, swap and left all
    // work on this pending plan.
    const auto withPending = [&](RecordingTarget& t) {
        t.state_.pendingSpeakerIdentificationPlan =
            SpeakerIdentificationPlan::make(pair, SpeakerIdentificationBasis::stableDeviceOrder);
    };
    struct Case {
        std::string line;
        std::function<void(RecordingTarget&)> before;
        std::optional<std::string> call;  // none: refused before any call
        bool refused;
    };
    const auto none = [](RecordingTarget&) {};
    // "lr again" replays the plan with the same device on the left, and "lr swap" with the other
    // one. A start while a test is running still reaches the host but counts as refused; the
    // running flag is true after an accepted start too, so the channel has to look at it before
    // the call.
    const Case cases[] = {
        {"lr start", none, "lr start", false},
        // The host says why it did not start in the test's status line.
        {"lr start", [](auto& t) { t.refusing = true; }, "lr start", true},
        {"lr start", [](auto& t) { t.testRunning = true; }, "lr start", true},
        {"lr again", none, std::nullopt, true},
        {"lr again", withPending, "lr start " + left.description(), false},
        {"lr swap", withPending, "lr start " + right.description(), false},
        {"lr stop", none, std::nullopt, true},
        {"lr stop", [](auto& t) { t.testRunning = true; }, "lr stop", false},
        {"lr left " + right.description(), withPending, "lr left " + right.description(), false},
        {"lr left " + right.description(),
         [&](auto& t) {
             // The pending plan gets the line past the channel's own check, so that the refusal
             // comes from the host.
             withPending(t);
             t.refusing = true;
         },
         "lr left " + right.description(), true},
        {"lr left nobody", withPending, std::nullopt, true},
        {"lr displays", none, "lr displays", true},
        {"lr displays",
         [&](auto& t) {
             // The confirmed plan is copied from the pending one, so the pending plan has to be
             // made first. With a confirmed plan in place the same call that was refused in the
             // row before is accepted.
             withPending(t);
             t.state_.confirmedSpeakerIdentificationPlan =
                 t.state_.pendingSpeakerIdentificationPlan;
         },
         "lr displays", false},
        {"lr", none, std::nullopt, true},
        {"lr louder", none, std::nullopt, true},
    };
    for (const auto& c : cases) {
        // Each row starts without plans and without a running test, so its result depends on its
        // own preparation alone.
        RecordingTarget t;
        c.before(t);
        const std::string reply = HostCommandChannel::handle(c.line, t);
        EXPECT_EQ(HostCommandChannel::isRefusal(reply), c.refused) << c.line << ": " << reply;
        if (c.call) {
            ASSERT_EQ(t.calls.size(), 1u) << c.line;
            EXPECT_EQ(t.calls[0], *c.call) << c.line;
            // The reply must carry the status of the speaker test, which stereo() writes, and not
            // the general one, which these verbs leave untouched.
            EXPECT_NE(reply.find(t.state_.stereoTestStatus), std::string::npos) << c.line;
        } else {
            EXPECT_TRUE(t.calls.empty()) << c.line;
        }
    }
}

TEST(HostCommandChannel, TheVerbTableIsWhatTheChannelKnows) {
    // Walks the channel's own verb table, so a verb added to the table but not handled, or handled
    // but left out of the unknown reply, fails here without a change to the test.
    RecordingTarget target;
    const std::string unknown = HostCommandChannel::handle("frobnicate", target);
    EXPECT_NE(unknown.find("알 수 없는 명령"), std::string::npos) << unknown;
    EXPECT_NE(unknown.find("quorvel-host-headless --help"), std::string::npos) << unknown;
    for (const auto& verb : HostCommandChannel::verbs) {
        const std::string name(verb.name());
        // The last verb may take several rows, each of them named last.
        const bool last = verb.name() == HostCommandChannel::verbs.back().name();
        // Names are matched with the space before and the comma after them, or a space for the
        // last. Otherwise "mirror" or "place" could be found inside a longer word, such as
        // "place-reset".
        EXPECT_NE(unknown.find(" " + name + (last ? " " : ",")), std::string::npos) << name;
        // A verb without arguments refuses one, so only its bare line is asked.
        const std::string line = verb.usage == verb.name() ? name : name + " x";
        // The line may well be refused for its argument; what counts is that the refusal is not
        // the one for an unknown verb.
        const std::string reply = HostCommandChannel::handle(line, target);
        EXPECT_EQ(reply.find("알 수 없는 명령"), std::string::npos) << line << " -> " << reply;
    }
    // Equality with the reply to "frobnicate" also shows that the text does not repeat what was
    // typed.
    EXPECT_EQ(HostCommandChannel::handle("mac-speaker on", target), unknown);
    // A verb of several rows is named once; the forwarder gives the same text.
    EXPECT_EQ(unknown.find(" lr,"), unknown.rfind(" lr,")) << unknown;
    // The first and the last find agree just when the name occurs once.
    EXPECT_EQ(unknown.find(" room"), unknown.rfind(" room")) << unknown;
    // The same text is available without handling a line.
    EXPECT_EQ(HostCommandChannel::unknownVerbReply(), unknown);
}

TEST(HostCommandChannel, ReceiverRowsEscapeNamesFromTheNetwork) {
    RecordingTarget target;
    // The constructor adds a session, which has to go before the reply for an empty list can be
    // seen.
    target.state_.connectedDeviceSessions.clear();
    EXPECT_EQ(HostCommandChannel::handle("receivers", target), "기기 없음");
    DiscoveredReceiver nearby;
    // Holds a newline, which would split the one-line reply, and a backslash. The backslash is
    // doubled in the output, so a name that spells out \x0A cannot be mistaken for an escaped
    // newline.
    nearby.displayName = "악성\n이름\\";
    nearby.linkKind = LinkKind::wifi;
    target.state_.discoveredReceivers = {nearby};
    // The row shows the last six characters of the serial number: ABCDEF123456 is listed as
    // 123456.
    target.state_.usbDevices = {USBMuxDevice{3, "ABCDEF123456", "USB"}};
    ConnectedDeviceSessionSummary session;
    session.id = DeviceID{*Uuid::parse("3F2A0C1D-1111-4222-8333-444455556666")};
    // An escape sequence that clears the screen on common terminals. With the ESC byte written as
    // \x1B, the rest is harmless text.
    session.name = "침실\x1b[2J";
    target.state_.connectedDeviceSessions = {session};
    EXPECT_EQ(HostCommandChannel::handle("receivers", target),
              "nearby 1: 악성\\x0A이름\\\\ (Wi\u2011Fi) | usb 1: iPhone / iPad · 123456 | "
              "connected: 침실\\x1B[2J 3F2A0C1D-1111-4222-8333-444455556666");
    // 0xFF is never valid in UTF-8, and the other three bytes are U+202E, which reverses the
    // direction of text. Both are written out byte by byte, while the Korean names above pass
    // unchanged. The literal is split because a hex escape in C++ takes in all hex digits that
    // follow, and "b" is one.
    EXPECT_EQ(HostCommandChannel::escaped("a\xff"
                                          "b\xe2\x80\xae"),
              "a\\xFFb\\xE2\\x80\\xAE");
}

TEST(HostCommandChannel, SpeakerRowsNameEveryOutputOnOneLine) {
    RecordingTarget target;
    target.group_.title = "2.0 스테레오 · 컴퓨터 포함";
    target.group_.detail = "실제 캡처 포맷은 재생 시작 후 확인 · Native 미확인";
    // The two rows between them cover both sides of each optional part: this one has a role, a
    // trim and a delay but no distance and no health report; the second has the reverse.
    ProgramAudioSpeakerRow mac;
    mac.id = target.host_;
    mac.deviceName = "이 컴퓨터";
    mac.channelRole = SurroundChannelRole::frontLeft;
    mac.delayTrimMilliseconds = -5;
    // Printed with one decimal, so 12.34 appears as 12.3 ms.
    mac.presentationDelayMilliseconds = 12.34;
    mac.channelGain = 0.8;
    // Without a role the row reads Stereo, and the newline in its name is escaped as in the
    // receiver list.
    ProgramAudioSpeakerRow pad;
    pad.id = DeviceID{*Uuid::parse("3F2A0C1D-1111-4222-8333-444455556666")};
    pad.deviceName = "거실\niPad";
    pad.distanceFromListenerMeters = 1.25;
    // Muted, solo and the recovery phase are separate parts of the row, so all three appear
    // together and in this order.
    pad.isGroupMuted = true;
    pad.isSoloed = true;
    pad.recoveryPhase = SurroundSpeakerRecoveryPhase::rejoining;
    ProgramAudioPlaybackHealth health;
    health.receivedPackets = 1200;
    health.underrunCount = 3;
    health.concealedPackets = 2;
    health.latePacketDrops = 1;
    // The counters replace the "상태 보고 없음" that a row without a health report ends with.
    pad.playbackHealth = health;
    target.group_.rows = {mac, pad};
    EXPECT_EQ(HostCommandChannel::handle("speakers", target),
              "2.0 스테레오 · 컴퓨터 포함 · 실제 캡처 포맷은 재생 시작 후 확인 · Native 미확인 | "
              "이 컴퓨터 AAAAAAAA-1111-4222-8333-444455556666: Front Left · 보정 -5 ms · 거리 없음 "
              "· 지연 12.3 ms · gain 0.8 · active · 상태 보고 없음 | 거실\\x0AiPad "
              "3F2A0C1D-1111-4222-8333-444455556666: Stereo · 보정 0 ms · 거리 1.25 m · 지연 0 "
              "ms · gain 1 · 음소거 · solo · rejoining · 수신 1200 · 버퍼 부족 3회 · 은닉 2 · "
              "늦은 패킷 1");
    // Without its own speaker in the group the computer is still named.
    target.group_.rows = {pad};
    // The host's UUID has to stay visible even then, as it is the name the channel verbs need; the
    // row says that it is not a channel at present.
    EXPECT_TRUE(HostCommandChannel::handle("speakers", target)
                    .find(" | 이 컴퓨터 AAAAAAAA-1111-4222-8333-444455556666: 채널 아님 | 거실") !=
                std::string::npos);
    EXPECT_TRUE(target.calls.empty());
}

// The verbs on the real model: the report lands in the home folder given,
// and the reply names it.
TEST(HostCommandChannel, TheDiagnosticsVerbWritesIntoTheHomeFolder) {
    testing::ModelHarness harness;
    auto model = harness.makeModel();
    // A random name keeps runs at the same time from writing into one folder, and later ensures
    // that the missing folder is really this test's own.
    const auto home = std::filesystem::temp_directory_path() /
                      ("quorvel-home-" + Uuid::random().lowercasedString());
    std::filesystem::create_directories(home);
    HostAppModelCommandTarget target(*model, home);
    // The expected name comes from the same clock the model was given, so the two agree as long as
    // that clock yields the same file name at both reads.
    const std::string name = diagnosticsFileName(harness.clock.wallNow());
    EXPECT_EQ(HostCommandChannel::handle("diagnostics", target),
              "개인정보 보호 진단 보고서를 저장했습니다: " + name);
    EXPECT_TRUE(std::filesystem::is_regular_file(home / name));
    // Removing the folder is both the clean-up and the preparation for the failure below, where
    // the target still points at the same path.
    std::filesystem::remove_all(home);
    // A folder that is gone: the reply is a refusal that says why, in Korean.
    const std::string failed = HostCommandChannel::handle("diagnostics", target);
    EXPECT_TRUE(
        failed.starts_with("오류: 진단 보고서를 저장하지 못했습니다: 시스템 오류가 발생했습니다"))
        << failed;
    // No such receiver: the refusals of the model.
    EXPECT_EQ(
        HostCommandChannel::handle("mode 3f2a0c1d-1111-4222-8333-444455556666 audioOnly", target),
        "오류: 연결된 기기에서만 사용 모드를 바꿀 수 있습니다.");
    // The UUID is valid but unknown to this model, and the reply differs from that of the mode
    // verb. Each verb thus passes on the model's own reason and not a common text.
    EXPECT_EQ(
        HostCommandChannel::handle("speaker 3f2a0c1d-1111-4222-8333-444455556666", target),
        "오류: 화면 연결이 완전히 준비된 iPhone/iPad에서만 스피커를 바로 추가할 수 있습니다.");
    EXPECT_EQ(HostCommandChannel::handle("keyring", target),
              "오류: 암호 및 키 앱을 열지 못했습니다.");
}

// The computer's own channel is named by the host's identifier, and the
// rows show what the speaker verbs changed.
TEST(HostCommandChannel, FlowVerbsAnswerWithTheirFlowsStatusLines) {
    struct Case {
        std::string line;
        std::optional<std::string> call;
        std::string reply;
    };
    // The rows depend on their order. The number in a status is the count of calls so far on the
    // shared target: pulse start is call 1, its stop 2, and range start 3, hence "거리 3". The two
    // refused lines add no call, so listen start is call 5. Inserting a row that calls the host
    // shifts the numbers after it.
    const Case cases[] = {
        {"pulse start", "pulse start", "펄스 1"},
        {"pulse stop", "pulse stop", "접수됨 · 펄스 1"},
        {"range start", "range start", "거리 3"},
        {"range stop", "range stop", "접수됨 · 거리 3"},
        {"pulse", std::nullopt, "오류: pulse 다음에 start 또는 stop을 쓰세요."},
        {"range now", std::nullopt, "오류: range 다음에 start 또는 stop을 쓰세요."},
        {"listen start", "listen start", "청취 5"},
        {"listen stop", "listen stop", "접수됨 · 청취 5"},
        {"listen", std::nullopt, "오류: listen 다음에 start 또는 stop을 쓰세요."},
        {"ambience on", "ambience on", "점검 예정"},
        {"ambience off", "ambience off", "꺼짐"},
        {"ambience maybe", std::nullopt, "오류: on 또는 off를 쓰세요."},
    };
    // Shared by all rows, unlike in the tests above, because a stop has to find the status its
    // start left behind.
    RecordingTarget target;
    for (const auto& c : cases) {
        // The size before the line is kept because the log is never empty after the first row;
        // growth by one is then the proof of a call.
        const auto calls = target.calls.size();
        EXPECT_EQ(HostCommandChannel::handle(c.line, target), c.reply) << c.line;
        if (c.call) {
            ASSERT_EQ(target.calls.size(), calls + 1) << c.line;
            EXPECT_EQ(target.calls.back(), *c.call);
        } else {
            EXPECT_EQ(target.calls.size(), calls) << c.line;
        }
    }
}

TEST(HostCommandChannel, RoomVerbsMeasureApproveAndReject) {
    struct Case {
        std::string line;
        std::optional<std::string> call;
        std::string reply;
    };
    const std::string pad = "3F2A0C1D-1111-4222-8333-444455556666";
    // One text serves all malformed room lines, and it lists the forms that are accepted.
    const std::string bad =
        "오류: room 다음에 start, stop, approve UUID|all, reject UUID|all 중 하나를 쓰세요.";
    // Approve and reject answer with the text the target returns, so the reply is compared with
    // that and not with a status. The bare verb makes no logged call and yet is no refusal: it
    // returns the rows of the corrections.
    const Case cases[] = {
        {"room start", "room start", "룸 1"},
        {"room stop", "room stop", "접수됨 · 룸 1"},
        {"room approve " + pad, "approve " + pad, "승인"},
        {"room approve all", "approve all", "승인"},
        {"room reject all", "reject all", "거절"},
        {"room", std::nullopt, "행"},
        {"room approve", std::nullopt, bad},
        {"room reject nobody", std::nullopt, bad},
        {"room now", std::nullopt, bad},
    };
    // Start and stop have to run on the same target, since the stop answers with the status of
    // call 1.
    RecordingTarget target;
    for (const auto& c : cases) {
        const auto calls = target.calls.size();
        EXPECT_EQ(HostCommandChannel::handle(c.line, target), c.reply) << c.line;
        if (c.call) {
            ASSERT_EQ(target.calls.size(), calls + 1) << c.line;
            EXPECT_EQ(target.calls.back(), *c.call);
        } else {
            // Holds for the listing as well as for the refused lines, since neither adds to the
            // log.
            EXPECT_EQ(target.calls.size(), calls) << c.line;
        }
    }
}

TEST(HostCommandChannel, CalibrateVerbsOnTheRealModel) {
    testing::ModelHarness harness;
    // Built by hand rather than with makeModel, with the harness providing the parts. The harness
    // is declared first and so outlives the model that uses them.
    HostAppModelServices services{harness.mainActor, harness.clock,        *harness.defaults,
                                  harness.secrets,   harness.displays,     harness.permissions,
                                  harness.discovery, harness.browserQueue, HostBuildInfo{}};
    auto model = HostAppModel::create(std::move(services));
    HostAppModelCommandTarget target(*model, std::filesystem::temp_directory_path());
    // Without two displays the model refuses, and says why.
    EXPECT_EQ(HostCommandChannel::handle("calibrate start", target),
              "오류: 자동 맞춤에는 연결된 화면 2대 이상이 필요합니다.");
    // The status line has the same words without the marker, which shows that the channel adds the
    // marker and the model supplies the reason.
    EXPECT_EQ(model->state().statusMessage, "자동 맞춤에는 연결된 화면 2대 이상이 필요합니다.");
    // With no calibration started there is neither a proposal nor progress, so these three lines
    // stop at the missing state. Apply and keep share one text because both need the proposal.
    EXPECT_EQ(HostCommandChannel::handle("calibrate apply", target),
              "오류: 적용할 화면 배치 제안이 없습니다.");
    EXPECT_EQ(HostCommandChannel::handle("calibrate cancel", target),
              "오류: 진행 중인 카메라 보정이 없습니다.");
    EXPECT_EQ(HostCommandChannel::handle("calibrate keep", target),
              "오류: 적용할 화면 배치 제안이 없습니다.");
}

// A display's look and its modes on the real model: the row's appearance
// takes the step and the status line says so; a display whose receiver has
// not described itself offers no mode.
TEST(HostCommandChannel, DisplayVerbsOnTheRealModel) {
    testing::ModelHarness harness;
    HostAppModelServices services{harness.mainActor, harness.clock,        *harness.defaults,
                                  harness.secrets,   harness.displays,     harness.permissions,
                                  harness.discovery, harness.browserQueue, HostBuildInfo{}};
    auto model = HostAppModel::create(std::move(services));
    HostAppModelCommandTarget target(*model, std::filesystem::temp_directory_path());
    const DeviceID id{*Uuid::parse("3F2A0C1D-1111-4222-8333-444455556666")};
    // A row set directly into the model stands in for a connected display, so no session or
    // network is needed. The appearance is made for the same identifier as the row.
    ConnectedDisplaySummary row;
    row.id = id;
    row.name = "거실 iPad";
    row.appearance = DisplayAppearanceConfiguration::neutral(id);
    model->setConnectedDisplays({row});
    const std::string prefix = "appearance " + id.description() + " ";

    // The status names the device, and the step is checked in the state as well: one step cooler
    // from neutral has to give 6750 kelvin.
    EXPECT_EQ(HostCommandChannel::handle(prefix + "cooler", target),
              "거실 iPad의 화면 보정값을 적용했습니다.");
    EXPECT_EQ(model->state().connectedDisplays.at(0).appearance.whitePointKelvin, 6750);
    // rfind from position 0 is a test for a prefix: it returns 0 just when the reply starts with
    // the marker. The refused 5 is followed by an accepted 40, which is stored as the fraction
    // 0.4.
    EXPECT_EQ(HostCommandChannel::handle(prefix + "panel 5", target).rfind("오류: ", 0), 0u);
    HostCommandChannel::handle(prefix + "panel 40", target);
    EXPECT_EQ(model->state().connectedDisplays.at(0).appearance.panelBrightness, 0.4);
    EXPECT_EQ(HostCommandChannel::handle(prefix + "reset", target),
              "선택한 화면 보정을 초기화하고 iPad의 현재 밝기를 유지합니다.");
    // The whole configuration is compared, so both the cooler white point and the panel value set
    // above have to be gone.
    EXPECT_EQ(model->state().connectedDisplays.at(0).appearance,
              DisplayAppearanceConfiguration::neutral(id));

    // A row and an appearance do not make a list of modes; that needs the receiver's description
    // of its display, which this row never got.
    EXPECT_EQ(HostCommandChannel::handle("display-mode " + id.description(), target),
              "오류: 이 기기의 화면 정보가 아직 없어 고를 화면 모드가 없습니다.");
}

TEST(HostCommandChannel, SpeakerTestVerbsOnTheRealModel) {
    testing::ModelHarness harness;
    HostAppModelServices services{harness.mainActor, harness.clock,        *harness.defaults,
                                  harness.secrets,   harness.displays,     harness.permissions,
                                  harness.discovery, harness.browserQueue, HostBuildInfo{}};
    auto model = HostAppModel::create(std::move(services));
    HostAppModelCommandTarget target(*model, std::filesystem::temp_directory_path());
    // Without an audio-ready speaker the test refuses, and says why.
    EXPECT_EQ(
        HostCommandChannel::handle("lr start", target),
        "오류: 오디오 역할과 보안 수신 통로가 준비된 iPhone/iPad가 있어야 시험할 수 있습니다.");
    // The failed start above left no test running and no plan, so the next lines are refused for
    // that, each with its own reason.
    EXPECT_EQ(HostCommandChannel::handle("lr stop", target),
              "오류: 진행 중인 스피커 시험이 없습니다.");
    EXPECT_EQ(HostCommandChannel::handle("lr again", target),
              "오류: 다시 들을 좌·우 제안이 없습니다.");
    EXPECT_EQ(HostCommandChannel::handle("lr displays", target),
              "오류: 먼저 스피커 좌·우 확인을 완료한 뒤 화면 배치를 적용하세요.");
}

TEST(HostCommandChannel, SpeakerVerbsOnTheRealModel) {
    testing::ModelHarness harness;
    // Declared before the model, so it is destroyed after it and the borrowed senders and
    // isolation stay valid for the model's whole life.
    testing::ProgramAudioHarness parts;  // only its components are borrowed
    HostAppModelServices services{harness.mainActor, harness.clock,        *harness.defaults,
                                  harness.secrets,   harness.displays,     harness.permissions,
                                  harness.discovery, harness.browserQueue, HostBuildInfo{}};
    services.pointerSource = harness.pointer;
    // The queue comes from the audio harness but the clock from the model's harness, so the
    // broadcaster and the model read the same time.
    services.programAudio.broadcaster = ProgramAudioBroadcaster::create(
        parts.io.makeQueue("app.quorvel.audio.broadcast"), harness.clock);
    services.programAudio.senders = parts.senders;
    services.programAudio.isolation = parts.isolation;
    auto model = HostAppModel::create(std::move(services));
    // Puts the computer's own speaker into the group. It is the one channel available without a
    // connected device, and the verbs below act on it.
    model->setIncludesMacLocalSpeaker(true);
    HostAppModelCommandTarget target(*model, std::filesystem::temp_directory_path());
    // The lines use the lower-case form while the rows print the description, so the lookup has to
    // work on the identifier and not on its text.
    const std::string host = model->hostID().rawValue.lowercasedString();
    const std::string row = "이 컴퓨터 " + model->hostID().description() + ": Stereo · ";
    EXPECT_EQ(
        HostCommandChannel::handle("speakers", target),
        "단일 기기 스테레오 · 실제 캡처 포맷은 재생 시작 후 확인 · 기기 자체 Left + Right | " +
            row + "보정 0 ms · 거리 없음 · 지연 0 ms · gain 1 · active · 상태 보고 없음");
    // With the sound off nothing is said: the channel's settings are taken.
    for (const std::string& line : {"gain " + host + " 0.5", "trim " + host + " +5",
                                    "distance " + host + " -0.25", "mute " + host + " on"}) {
        // No new audio status is written while the sound is off, so the reply is the accepted
        // prefix with the line as it stands. Whether the settings were really taken is shown by
        // the rows read next.
        EXPECT_EQ(HostCommandChannel::handle(line, target),
                  "접수됨 · " + model->state().programAudioStatus);
    }
    // The step of -0.25 on a channel without a distance gives 0.75 m, so the step counts from 1 m.
    // The trim is shown with its sign, as +5, and a muted channel is still listed as active.
    EXPECT_EQ(
        HostCommandChannel::handle("speakers", target),
        "단일 기기 스테레오 · 실제 캡처 포맷은 재생 시작 후 확인 · 기기 자체 Left + Right | " +
            row +
            "보정 +5 ms · 거리 0.75 m · 지연 0 ms · gain 0.5 · 음소거 · active · 상태 보고 "
            "없음");
    HostCommandChannel::handle("mixer-reset", target);
    // Gain is back at 1 and both flags are cleared, which undoes the 0.5 and the mute from the
    // loop above.
    EXPECT_EQ(model->programAudio()->programAudioChannelControl(model->hostID()),
              (ProgramAudioChannelControl{1, false, false}));

    // The switch answers with what it did: a start the host refused says
    // why, and turning the sound off says so, not the line it left behind.
    model->start();
    // Lets the work queued by start() finish, so that "sound on" meets a running host and is
    // refused for the missing speaker and not for the host.
    harness.settle();
    EXPECT_EQ(HostCommandChannel::handle("sound on", target),
              "오류: 오디오 역할로 준비된 iPhone/iPad가 있어야 합니다.");
    // Gets an answer of its own even though the start failed; the reason for that failure must not
    // be repeated as the result of turning off.
    EXPECT_EQ(HostCommandChannel::handle("sound off", target), "컴퓨터 소리 전송을 끕니다.");
}

TEST(HostCommandChannel, HeadPointerRepliesWithItsOwnStatusLine) {
    RecordingTarget target;
    // The number is the call count, so the second reply can be right just when it was read after
    // its own call.
    EXPECT_EQ(HostCommandChannel::handle("head-pointer on", target), "머리 1");
    EXPECT_EQ(HostCommandChannel::handle("head-pointer off", target), "머리 2");
    EXPECT_EQ(HostCommandChannel::handle("head-pointer maybe", target),
              "오류: on 또는 off를 쓰세요.");
    // The line with "maybe" left no entry, so its argument was turned down before the target was
    // asked.
    EXPECT_EQ(target.calls, (std::vector<std::string>{"head-pointer on", "head-pointer off"}));
}

// The computer's main display is no receiver's: the move answers for itself.
TEST(HostCommandChannel, CursorHomeSaysWhetherThePointerMoved) {
    RecordingTarget target;
    // The fake writes no status for this verb, so both this text and the refusal below are the
    // channel's own wording.
    EXPECT_EQ(HostCommandChannel::handle("cursor-home", target),
              "커서를 컴퓨터 주 화면 가운데로 옮겼습니다.");
    target.refusing = true;
    const std::string refused = HostCommandChannel::handle("cursor-home", target);
    EXPECT_EQ(refused, "오류: 커서를 컴퓨터 주 화면으로 옮기지 못했습니다.");
    EXPECT_TRUE(HostCommandChannel::isRefusal(refused));
    // The refused move was still attempted: the channel knows of the failure from the return value
    // and has no check ahead of the call.
    EXPECT_EQ(target.calls, (std::vector<std::string>{"cursor-home", "cursor-home"}));
    // A receiver that is not connected is refused before anything moves.
    EXPECT_EQ(HostCommandChannel::handle("cursor-to 0B2A0C1D-1111-4222-8333-444455556666", target),
              "오류: 그 UUID의 기기는 연결되어 있지 않습니다.");
    // Still the two calls from before, so the unknown UUID was refused without asking the target,
    // which would also have refused at this point.
    EXPECT_EQ(target.calls.size(), 2u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
