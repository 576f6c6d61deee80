#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/audio/program_audio_remote_command.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// The decisions behind pausing and resuming the whole speaker group, from the
// Mac's switch or from a receiver's remote command. Values in, decisions and
// texts out: the program-audio controller does the sending and the waiting.
namespace ProgramAudioGroupPausePolicy {

inline constexpr std::string_view awaitingResynchronizationStatus =
    "재생 시각을 다시 확인한 뒤 전체 그룹을 재개합니다.";
inline constexpr std::string_view authorizationStatus =
    "시스템 오디오 녹음 권한 확인 중 · 처음 한 번만 허용하세요.";

// Whether a pause or resume request changes anything: computer sound on, a
// session, and a flag different from the current one.
bool changesPause(bool programAudioEnabled, bool hasSession, bool currentlyPaused,
                  bool wantsPaused);

// The status after the group was paused, or after a resume was asked for:
// named after the requesting receiver, or after the computer's own control.
std::string pausedStatus(std::optional<std::string_view> requesterName);
std::string resumeRequestedStatus(std::optional<std::string_view> requesterName);
// The sending status once the resumed capture runs.
std::string resumedStatus(std::size_t receiverCount);

// What the resume gate looks at; the same conditions as the first capture
// start's gate.
struct ResumeReadiness {
    bool captureStarted = false;
    bool programAudioEnabled = false;
    bool paused = false;
    std::optional<Uuid> sessionID;
    std::set<DeviceID> activeReceiverIDs;
    std::set<DeviceID> reportedLatencyReceiverIDs;
    std::set<DeviceID> synchronizedReceiverIDs;  // at the master clock's current time
};

bool isReadyToResume(const ResumeReadiness& readiness, const Uuid& sessionID);

// How a capture or resume task's failure ends.
enum class CaptureFailureKind { outputIsolation, localPlayback, other };

struct ResumeFailureOutcome {
    enum class Kind {
        ignore,  // cancelled, paused again or another session: the group stays as it is
        stop,    // stop program audio with `reason`
    };
    Kind kind = Kind::ignore;
    std::string reason;
    // An isolation failure opens the system-audio-recording privacy settings first.
    bool opensAudioCapturePrivacySettings = false;

    bool operator==(const ResumeFailureOutcome&) const = default;
};

// A cancelled task, or any failure while the group is paused again, ends the
// task without stopping program audio: the pause itself cancelled it, and the
// next resume starts the capture again.
ResumeFailureOutcome resumeFailure(CaptureFailureKind kind, std::string_view description,
                                   bool cancelled, bool paused, bool sessionIsCurrent);

}  // namespace ProgramAudioGroupPausePolicy

// The host's state as a receiver's remote command is judged against it.
struct ProgramAudioRemoteCommandContext {
    bool programAudioEnabled = false;
    std::optional<Uuid> sessionID;
    bool senderIsActive = false;
    // The sender's program-audio token; absent without a record or a token.
    std::optional<Bytes> senderAudioSessionToken;
    std::optional<Uuid> mostRecentRequestID;
};

struct ProgramAudioRemoteCommandDecision {
    enum class Kind {
        cleanUpSender,  // end the sender's session with `cleanupReason`
        ignore,         // stale or repeated: no text
        setGroupVolume,
        setGroupPaused,
    };
    enum class Ignored { none, programAudioOff, otherSession, inactiveSender, repeatedRequest };

    Kind kind = Kind::ignore;
    std::string_view cleanupReason;
    Ignored ignored = Ignored::none;
    double groupVolume = 0;
    bool paused = false;

    // True when the command's request identifier becomes the sender's most
    // recent one.
    bool recordsRequest() const {
        return kind == Kind::setGroupVolume || kind == Kind::setGroupPaused;
    }

    bool operator==(const ProgramAudioRemoteCommandDecision&) const = default;
};

namespace ProgramAudioRemoteCommandPolicy {

inline constexpr std::string_view invalidCommandReason =
    "올바르지 않은 원격 오디오 명령을 차단했습니다.";
inline constexpr std::string_view foreignReceiverReason =
    "다른 기기 이름으로 보낸 원격 오디오 명령을 차단했습니다.";
inline constexpr std::string_view mismatchedTokenReason =
    "현재 오디오 세션과 맞지 않는 원격 명령을 차단했습니다.";

// The checks in their order: validity, sender, switch, session, membership,
// token, repetition. `sender` is the authenticated device the command came from.
ProgramAudioRemoteCommandDecision decide(const ProgramAudioRemoteCommand& command,
                                         const DeviceID& sender,
                                         const ProgramAudioRemoteCommandContext& context);

}  // namespace ProgramAudioRemoteCommandPolicy

}  // namespace quorvel
