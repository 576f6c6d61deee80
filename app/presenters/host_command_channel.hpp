#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/host_summary_types.hpp"
#include "app/presenters/program_audio_speaker_group.hpp"
#include "core/display/display_layout.hpp"
#include "core/layout/display_mode_catalog.hpp"
#include "core/protocol/device_session_preset.hpp"
#include "core/support/device_id.hpp"
#include "core/surround/surround_channel_role.hpp"

namespace quorvel {

struct DiscoveredReceiver;
struct HostPublishedState;
struct SpeakerIdentificationPlan;
struct USBMuxDevice;

// What a command of the local command channel may do to the host: the
// connection road's operations and the state to answer from. Main actor
// only.
class HostCommandTarget {
public:
    virtual ~HostCommandTarget() = default;

    virtual const HostPublishedState& state() const = 0;
    virtual void connectManualAddress(const std::string& typed) = 0;
    virtual void connectReceiver(const DiscoveredReceiver& receiver) = 0;
    virtual void connectUSBDevice(const USBMuxDevice& device) = 0;
    // The mode the receivers connected from now on are asked for.
    virtual void setNewDeviceSessionPreset(DeviceSessionPreset preset) = 0;
    // A resolution, a cable's tunnel or a pairing is under way.
    virtual bool isConnectionAttemptInProgress() const = 0;
    virtual void submitPairingCode(const std::string& code) = 0;
    virtual void cancelPairing() = 0;
    virtual void disconnectReceiver(const DeviceID& receiver) = 0;
    virtual void recoverCursorAndDisconnectAll() = 0;
    // Releases every held input and issues fresh grants to the displays
    // that asked for input.
    virtual void reconnectRemoteInput() = 0;
    // The pointer to the centre of a receiver's extended display (the
    // status line says how it went), or of the computer's main display;
    // true when it moved.
    virtual bool moveCursorToDisplay(const DeviceID& receiver) = 0;
    virtual bool moveCursorHome() = 0;
    // The window worked in last onto a receiver's extended display, true
    // when it moved; every window on the receivers' displays back to the
    // computer's main monitor. The status line says how each went.
    virtual bool pullFocusedWindow(const DeviceID& receiver) = 0;
    virtual void recallAllWindowsFromReceiverDisplays() = 0;
    // A receiver's display: mirroring the computer's main display or
    // extending it, whether such a switch runs, and the edits of its place.
    virtual void changePresentationMode(const DeviceID& receiver, DisplayPresentationMode mode) = 0;
    virtual bool hasPresentationModeTransition(const DeviceID& receiver) const = 0;
    virtual void moveDisplay(const DeviceID& receiver, DisplayEdge edge) = 0;
    virtual void nudgeDisplay(const DeviceID& receiver, std::int64_t dx, std::int64_t dy) = 0;
    virtual void resetDisplayPlacement(const DeviceID& receiver) = 0;
    virtual void setQualityCap(const DeviceID& receiver, StreamQualityProfile profile) = 0;
    // The modes a receiver's display may run under its quality cap, and the
    // choice of one of them.
    virtual std::vector<DisplayModeOption> displayModeOptions(const DeviceID& receiver) const = 0;
    virtual void setReceiverDisplayMode(const DeviceID& receiver, const DisplayMode& mode) = 0;
    // A display's look: one step of one field (held at its range) or the
    // neutral look, and the brightness of the device's own panel (none: the
    // one the device has).
    enum class AppearanceEdit {
        brighter,
        dimmer,
        moreContrast,
        lessContrast,
        moreSaturation,
        lessSaturation,
        warmer,
        cooler,
        reset,
    };
    virtual void editDisplayAppearance(const DeviceID& receiver, AppearanceEdit edit) = 0;
    virtual void setDisplayPanelBrightness(const DeviceID& receiver,
                                           std::optional<double> brightness) = 0;
    // Head-pointer focus: the switch.
    virtual void setHeadPointerFocusEnabled(bool enabled) = 0;
    // The camera calibration: measuring starts, the proposal under review
    // is applied once every display confirmed it (or kept out), or the
    // measuring stops.
    virtual void startCameraCalibration() = 0;
    virtual void applyCalibrationProposal() = 0;
    virtual void keepExistingLayout() = 0;
    virtual void cancelCameraCalibration() = 0;
    // The synchronized pulse and the distance measurement of the speaker
    // group: each starts (or says in its status line why not) or stops,
    // telling its receivers.
    virtual void startSurroundGroupPulse() = 0;
    virtual void stopSurroundGroupPulse() = 0;
    virtual void startAcousticCalibration() = 0;
    virtual void stopAcousticCalibration() = 0;
    // The listener's direction by one clap or spoken cue: starts (or says
    // why not) or stops, telling the receivers.
    virtual void startListenerLocalization() = 0;
    virtual void stopListenerLocalization() = 0;
    // The switch of the 30-minute ambience check, stored.
    virtual void setAutomaticAmbienceAdaptiveEnabled(bool enabled) = 0;
    // The room measurement (started by hand: not a maintenance run) and its
    // correction proposals: the user's approval or rejection of a speaker's
    // pending proposal, or of every one when none is named, answers with its
    // text; the rows show each measured speaker's review and decisions.
    virtual void startRoomAcousticMeasurement() {}
    virtual void stopRoomAcousticMeasurement() {}
    virtual std::string approveRoomCorrection(const std::optional<DeviceID>&) { return {}; }
    virtual std::string rejectRoomCorrection(const std::optional<DeviceID>&) { return {}; }
    virtual std::string roomCorrectionRows() const { return {}; }
    // The left/right speaker test: a start proposes a plan, or tests the one
    // given (the pending plan again, or swapped); the stop ends a running
    // test. Then the real left device of the pending plan, and the approval
    // to move the confirmed pair's displays over places set by hand or by a
    // camera.
    virtual void startSpeakerIdentificationTest(
        const std::optional<SpeakerIdentificationPlan>& plan) = 0;
    virtual bool isSpeakerIdentificationTestRunning() const = 0;
    virtual void stopSpeakerIdentificationTest() = 0;
    virtual void confirmLeftSpeaker(const DeviceID& device) = 0;
    virtual void applyConfirmedSpeakerDisplayPlacement() = 0;
    virtual bool canChangeSessionMode(const DeviceID& receiver,
                                      DeviceSessionPreset preset) const = 0;
    virtual void changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) = 0;
    // The speaker upgrade of a display, or the retry of its speaker channel
    // when that is what the receiver offers; whether either is offered.
    virtual bool canAddSpeaker(const DeviceID& receiver) const = 0;
    virtual void addSpeaker(const DeviceID& receiver) = 0;
    virtual void continuePermissionSetup() = 0;
    // Writes the diagnostics report into the user's home folder; true when
    // it is written.
    virtual bool exportDiagnostics() = 0;
    // True when the keyring manager was started.
    virtual bool openKeychainAccess() = 0;
    // The computer's sound to the speaker group: the switch, the computer's
    // own speaker as a channel, and the group volume (0...1).
    virtual void setProgramAudioEnabled(bool enabled) = 0;
    virtual void setIncludesMacLocalSpeaker(bool included) = 0;
    virtual void setProgramAudioVolume(double volume) = 0;
    // The speaker group's channels: the computer's own is the host's
    // identifier. Steps and values are passed on unclamped; the model clamps.
    virtual DeviceID hostID() const = 0;
    virtual ProgramAudioSpeakerGroup programAudioSpeakerGroup() const = 0;
    virtual void toggleProgramAudioGroupPause() = 0;
    virtual void setProgramAudioChannelGain(double gain, const DeviceID& channel) = 0;
    virtual void setProgramAudioChannelMuted(bool muted, const DeviceID& channel) = 0;
    virtual void setProgramAudioChannelSoloed(bool soloed, const DeviceID& channel) = 0;
    virtual void clearProgramAudioSolo() = 0;
    virtual void resetProgramAudioMixer() = 0;
    virtual void setProgramAudioDelayTrim(double stepMilliseconds, const DeviceID& channel) = 0;
    virtual void resetProgramAudioDelayTrim(const DeviceID& channel) = 0;
    virtual void setProgramAudioDistance(double stepMeters, const DeviceID& channel) = 0;
    virtual void clearProgramAudioDistance(const DeviceID& channel) = 0;
    virtual void setProgramAudioChannelRole(SurroundChannelRole role, const DeviceID& channel) = 0;
    virtual void resetProgramAudioChannelRoles() = 0;
};

// The local command channel of both shells: one line of at most 64 bytes in,
// one line out; the verbs are `HostCommandChannel::verbs`. The reply comes
// once the command has had its first effect on the host, on one line: the
// status line the command changed (for the sound and speaker verbs the
// program-audio status line), or, when its effect is still to come or says
// nothing, "접수됨 · " and that line as it stands. A command the host refused
// (a malformed line, a receiver or channel it does not know, or the host's
// own refusal, which says why) replies "오류: " and the reason. A name or a
// text from the network has its control characters and backslashes escaped,
// and a typed code never appears in the reply. Pure but for the target's
// calls.
namespace HostCommandChannel {

inline constexpr std::size_t kMaximumLineBytes = 64;
inline constexpr std::string_view kRefusedPrefix = "오류: ";
inline constexpr std::string_view kAcceptedPrefix = "접수됨 · ";

// One verb: how it is written (the verb, then its arguments) and what it
// does, one line each. `--help` prints this table and an unknown verb's reply
// names its verbs, so a verb added here is listed in both.
struct Verb {
    std::string_view usage;
    std::string_view meaning;
    std::string_view name() const { return usage.substr(0, usage.find(' ')); }
};

inline constexpr std::array<Verb, 50> verbs = {{
    {"receivers", "the nearby, USB and connected receivers, numbered"},
    {"connect ADDRESS", "connects a receiver by its typed local address"},
    {"connect-nearby N", "connects the N-th nearby receiver (from 1)"},
    {"usb N", "connects the N-th USB device (from 1)"},
    {"code DIGITS", "the 6-digit code the receiver shows"},
    {"cancel", "cancels the connection attempt in progress"},
    {"disconnect UUID|all", "disconnects one receiver, or all of them (emergency recovery)"},
    {"input-reconnect", "releases every held input and issues the receivers fresh input grants"},
    {"cursor-to UUID", "moves the pointer to the centre of a receiver's extended display"},
    {"cursor-home", "moves the pointer to the centre of the computer's main display"},
    {"window-pull UUID", "moves the window you worked in last onto a receiver's extended display"},
    {"window-recall", "brings every window on the receivers' displays back to the main monitor"},
    {"mirror UUID", "shows the computer's main display on a receiver's display"},
    {"extend UUID", "makes a mirroring receiver's display an extended display again"},
    {"place UUID EDGE", "puts a receiver's display left, right, above or below the computer's"},
    {"nudge UUID DX DY", "moves a receiver's display by DX, DY points (-8192 to 8192)"},
    {"place-reset UUID", "takes a receiver's display back to its plain place on its side"},
    {"quality UUID PROFILE", "a display's quality cap: automatic, lowLatency, balanced, quality"},
    {"display-mode UUID [N]",
     "the modes a display may run under its quality cap, numbered, or runs the N-th (from 1)"},
    {"appearance UUID STEP",
     "a display's look: brightness+|-, contrast+|-, saturation+|-, warmer, cooler, "
     "panel 10-100|device, reset"},
    {"head-pointer on|off", "head-pointer focus: the pointer goes to the screen you face"},
    {"calibrate start|apply|keep|cancel",
     "the camera calibration: measure, apply or keep out the proposal, or stop measuring"},
    {"lr start|again|swap|stop|displays",
     "the left/right speaker test: start, hear the proposal again or swapped, stop, or move the "
     "pair's displays over places set by hand"},
    {"lr left UUID", "the real left device of the proposal: confirms it and moves the displays"},
    {"mode UUID PRESET", "a receiver's mode: displayOnly, audioOnly or displayAndAudio"},
    {"new-devices PRESET",
     "the mode receivers connected from now on are asked for: displayOnly, audioOnly, "
     "displayAndAudio or calibrationSensor"},
    {"speaker UUID", "adds the speaker to a display receiver, or retries it"},
    {"permissions", "the permission assistant's next step"},
    {"diagnostics", "writes the privacy-safe report into the home folder"},
    {"keyring", "opens the desktop's keyring manager"},
    {"sound on|off", "sends the computer's sound to the speaker group, or stops"},
    {"local-speaker on|off", "plays the computer's own speaker as one channel of the group"},
    {"volume PERCENT", "the group volume, 0 to 100"},
    {"speakers", "the speaker layout, then one row per output with its mixer and health"},
    {"pause", "pauses or resumes the playing group"},
    {"gain UUID 0-1", "a channel's gain (the host's UUID is the computer's speaker)"},
    {"mute UUID on|off", "mutes or unmutes a channel in the group"},
    {"solo UUID on|off", "solos a channel; `solo clear` unsolos every channel"},
    {"mixer-reset", "every gain, mute and solo back to its default"},
    {"trim UUID +MS|-MS|reset", "steps a channel's delay trim in ms, or clears it"},
    {"distance UUID +M|-M|clear", "steps the listener's distance in metres, or clears it"},
    {"role UUID ROLE", "gives the channel a role; `role reset` returns to the recommended ones"},
    {"clocks", "each receiver's common clock: round trip, offset, drift and confidence"},
    {"pulse start|stop", "plays one short tone on every speaker at one common instant, or stops"},
    {"range start|stop", "measures the distance between the two end speakers by sound, or stops"},
    {"listen start|stop", "finds which end speaker you listen closer to by one clap or \"탁!\""},
    {"ambience on|off", "the 30-minute room check of approved room EQ (stored)"},
    {"room start|stop",
     "measures how the room colours each speaker at the iPhone, or stops; `room` lists the "
     "speakers' band decisions"},
    {"room approve UUID|all", "approves a speaker's room EQ proposal, or every pending one"},
    {"room reject UUID|all", "keeps a speaker flat instead of its proposal, or every speaker"},
}};

std::string handle(std::string_view line, HostCommandTarget& target);

// Whether a reply is a refusal.
bool isRefusal(std::string_view reply);

// The refusal of a verb the channel does not know, which names every verb it
// does; the forwarder gives it without asking the host.
std::string unknownVerbReply();

// Control characters (and invalid UTF-8 bytes) as \xNN, a backslash as \\,
// so one text stays one line.
std::string escaped(std::string_view text);

}  // namespace HostCommandChannel

}  // namespace quorvel
