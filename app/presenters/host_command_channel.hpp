#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/model/host_published_state.hpp"
#include "app/presenters/program_audio_speaker_group.hpp"
#include "core/protocol/device_session_preset.hpp"
#include "core/surround/surround_channel_role.hpp"

namespace quorvel {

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
    // A resolution, a cable's tunnel or a pairing is under way.
    virtual bool isConnectionAttemptInProgress() const = 0;
    virtual void submitPairingCode(const std::string& code) = 0;
    virtual void cancelPairing() = 0;
    virtual void disconnectReceiver(const DeviceID& receiver) = 0;
    virtual void recoverCursorAndDisconnectAll() = 0;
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
    // Mac sound to the speaker group: the switch, the computer's own speaker
    // as a channel, and the group volume (0...1).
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
// one line out. The verbs:
//   receivers             the nearby, USB and connected rows
//   connect ADDRESS       a typed local address
//   connect-nearby N      the N-th nearby receiver (from 1)
//   usb N                 the N-th USB device (from 1)
//   code DIGITS           the code shown on the receiver
//   cancel                the attempt in progress
//   disconnect UUID|all   one receiver, or every one ("all" is the emergency
//                         recovery)
//   mode UUID PRESET      a connected receiver's session mode (displayOnly,
//                         audioOnly, displayAndAudio)
//   speaker UUID          adds the speaker to a display, or retries it
//   permissions           the permission assistant's next step
//   diagnostics           the privacy-safe report, into the home folder
//   keyring               the desktop's keyring manager
//   sound on|off          Mac sound to the speaker group
//   mac-speaker on|off    the computer's own speaker as one channel
//   volume PERCENT        the group volume, 0 to 100
//   speakers              the layout title and detail line, then one row per
//                         output: name, UUID, role, trim, distance, delay,
//                         mixer strip, recovery phase, playback health
//   pause                 pauses or resumes the playing group
//   gain UUID 0-1         a channel's gain (UUID: the host's own for the
//                         computer's speaker)
//   mute UUID on|off      a channel's group mute
//   solo UUID on|off      a channel's solo; `solo clear` unsolos every channel
//   mixer-reset           every gain, mute and solo back to its default
//   trim UUID ±MS|reset   a step of the channel's delay trim, or none
//   distance UUID ±M|clear a step of the listener's distance, or none
//   role UUID ROLE        moves a role (frontLeft, center, frontRight,
//                         surroundLeft, surroundRight) to the channel;
//                         `role reset` returns to the recommended roles
// The reply comes once the command has had its first effect on the host,
// on one line: the status line the command changed (for the sound and
// speaker verbs the program-audio status line), or, when its effect is still
// to come or says nothing, "접수됨 · " and that line as it stands. A command
// the host refused (a malformed line, a receiver or channel it does not
// know, or the host's own refusal, which says why) replies "오류: " and the
// reason. A name or a text from the network has its control characters and
// backslashes escaped, and a typed code never appears in the reply. Pure but
// for the target's calls.
namespace HostCommandChannel {

inline constexpr std::size_t kMaximumLineBytes = 64;
inline constexpr std::string_view kRefusedPrefix = "오류: ";
inline constexpr std::string_view kAcceptedPrefix = "접수됨 · ";

std::string handle(std::string_view line, HostCommandTarget& target);

// Whether a reply is a refusal.
bool isRefusal(std::string_view reply);

// Control characters (and invalid UTF-8 bytes) as \xNN, a backslash as \\,
// so one text stays one line.
std::string escaped(std::string_view text);

}  // namespace HostCommandChannel

}  // namespace quorvel
