#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/pairing/pairing_context.hpp"
#include "core/pairing/pairing_error.hpp"
#include "core/pairing/pairing_messages.hpp"
#include "core/pairing/session_role.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/failure.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/pairing/paired_peer.hpp"
#include "transport/pairing/pairing_session_state.hpp"

namespace quorvel {

// What a pairing session tells its owner. Set before start(); every one is
// called on the session's state queue.
struct PairingSessionEvents {
    std::function<void(PairingSessionState)> onStateChange;
    std::function<void(PairedPeer)> onPaired;
    std::function<void(DeviceID, ControlMessage)> onSecureMessage;
    std::function<void(DeviceID, ControlMessage, std::uint64_t receivedAtNanoseconds)>
        onSecureMessageWithReceiveTime;
    std::function<void(std::string reason)> onTerminated;
    std::function<void(double milliseconds)> onRoundTripMeasurement;
};

// The stored raw Ed25519 key of a trusted peer, nothing when the peer is not
// trusted, or the failure of the store's read (shown with the store's text).
using TrustedSigningKeyLookup = std::variant<std::optional<Bytes>, Failure>;
using TrustedSigningKeyProvider = std::function<TrustedSigningKeyLookup(const DeviceID&)>;

inline constexpr std::int64_t kPairingProtocolVersion = PairingHello::currentProtocolVersion;

// A handshake step refuses a message that arrives out of turn, repeated or
// from the wrong role; the refusal ends the pairing (see PairingChannel).
[[noreturn]] inline void refuseHandshakeMessage(
    PairingErrorCase error = PairingErrorCase::unexpectedHandshakeMessage) {
    throw PairingError(error);
}
inline void requireHandshakeTurn(bool condition) {
    if (!condition) refuseHandshakeMessage();
}

// Texts the pairing sessions publish.
namespace pairing_text {
inline constexpr const char* kConnectionEnded = "연결이 종료되었습니다.";
inline constexpr const char* kCodeMismatch = "인증 번호가 일치하지 않습니다.";
inline constexpr const char* kAttemptsExhausted = "인증 시도 횟수를 초과했습니다. 다시 연결하세요.";
inline constexpr const char* kAttemptRefused =
    "인증 시간이 만료되었거나 시도 횟수를 초과했습니다. 다시 연결하세요.";
inline constexpr const char* kResumptionProofMissing =
    "저장된 신뢰 키로 자동 재인증할 수 없어 연결을 중지했습니다.";
inline constexpr const char* kTrustRecordMissing =
    "이 수신기의 신뢰 기록을 찾지 못해 자동 연결을 중지했습니다.";
inline constexpr const char* kLocallyRejected = "수신 기기에서 연결을 거부했습니다.";
inline constexpr const char* kNoResumptionNoCode =
    "저장된 신뢰로 자동 재연결할 수 없고 새 인증 번호도 만들 수 없습니다.";
}  // namespace pairing_text

// The connection plumbing that the host and the receiver halves of pairing
// share, so that each half holds only its own side of the handshake. The
// channel owns the control connection; it hops the connection's events onto
// the state queue, publishes the connection's end, hands every clear
// handshake message to its half and lets the connection read the next frame
// only once the half is done with it (a sealing switch the message led to is
// then already queued on the connection), turns the error of a handshake step
// into a published failure that cancels the connection, reports the end to
// the owner exactly once, performs the sealing switch and, once paired, is
// the only path of control messages between the two ends.
//
// Threads: a member of its session. Public operations may be called from any
// thread and hop onto `stateQueue` holding the session weakly (only
// `disconnect` keeps it alive until its work has run); everything else runs
// on `stateQueue`, where every event of the session is called.
class PairingChannel {
public:
    // The half of the pairing that owns the channel; called on the state queue.
    class Handshake {
    public:
        // The connection is ready and `waitingForPeer` has been published.
        virtual void connectionReady() = 0;
        // One handshake message: any message before pairing, a handshake kind
        // after it. Throws the error of the step (a refused turn, a check of
        // the pairing context), which ends the pairing.
        virtual void handleHandshakeMessage(const ControlMessage& message) = 0;

    protected:
        ~Handshake() = default;
    };

    PairingChannel(std::shared_ptr<ControlConnection> control,
                   std::shared_ptr<TaskRunner> stateQueue, Handshake& handshake,
                   const PairingSessionEvents& events);
    PairingChannel(const PairingChannel&) = delete;
    PairingChannel& operator=(const PairingChannel&) = delete;

    // Installs the connection's callbacks. `self` points at this channel and
    // shares the owning session's ownership (an aliasing pointer), so a hop
    // that finds it alive finds the whole session alive.
    void bind(std::weak_ptr<PairingChannel> self);

    // Any thread.
    void start();
    void cancel();
    void disconnect(std::string reason);
    // Dropped unless paired; sealed by the connection. `asJson`: in its JSON
    // form even where motion would travel as the compact packet.
    void sendSecureMessage(ControlMessage message, bool asJson = false);
    // From the moment this returns no secure message reaches the owner any
    // more, even one whose hop is already queued: an owner that let go of a
    // session must not hear from it again. Waits for a delivery under way.
    void stopDelivery();
    ControlConnection& connection() const { return *control_; }
    const std::shared_ptr<TaskRunner>& stateQueue() const { return stateQueue_; }

    // State queue only.
    void publish(PairingSessionState::Value state);
    // Publishes `failed` with the failure's text and cancels the connection,
    // whose end then becomes the one termination report.
    void failAndCancel(const Failure& failure);
    void failAndCancel(std::string text);
    // A clear handshake message.
    void send(ControlMessage message);
    // Runs a step of the handshake; the error it throws, as a failure.
    [[nodiscard]] std::optional<Failure> runStep(const std::function<void()>& step);
    // The sealing switch: derives the channel keys from the secrets, queues
    // `lastClear` in the same step as the switch, and once the connection is
    // sealed publishes `paired` and hands over the peer. At most once.
    void seal(SessionRole ownRole, const PairingSecrets& secrets, const PairingHello& peerHello,
              const Bytes& peerSigningKey, std::vector<ControlMessage> lastClear = {});
    bool isSealing() const { return encryptionRequested_; }
    // True once the connection was cancelled or its end reported: work that
    // finished meanwhile (a code's stretching) must leave no trace.
    bool hasEnded() const { return cancelRequested_ || terminationReported_; }
    bool isPaired() const { return pairedPeerID_.has_value(); }

    // Any thread; settled before the end is reported. True when the paired
    // connection ended because this side refused what the peer sent.
    bool endedForProtocolViolation() const { return endedForProtocolViolation_.load(); }

private:
    void handleControlState(const ControlConnectionState& state);
    void handleControlError(const Failure& failure);
    void handleMessage(ControlMessage message, std::uint64_t receivedAtNanoseconds);
    void reportRoundTrip(double milliseconds);
    void finishPairing(const PairedPeer& peer);
    void reportTermination(std::string reason);

    const std::shared_ptr<ControlConnection> control_;
    const std::shared_ptr<TaskRunner> stateQueue_;
    Handshake& handshake_;
    const PairingSessionEvents& events_;
    std::weak_ptr<PairingChannel> self_;

    // State queue only.
    bool encryptionRequested_ = false;
    std::optional<DeviceID> pairedPeerID_;
    bool terminationReported_ = false;
    bool cancelRequested_ = false;
    std::atomic<bool> endedForProtocolViolation_{false};
    // Held while a secure message is handed to the owner; the owner's
    // callback must not call back into the channel.
    std::mutex deliveryLock_;
    bool deliveryStopped_ = false;
};

}  // namespace quorvel
