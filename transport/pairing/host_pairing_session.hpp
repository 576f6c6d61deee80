#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/pairing/device_identity.hpp"
#include "core/pairing/pairing_attempt_limiter.hpp"
#include "core/pairing/pairing_context.hpp"
#include "core/pairing/pairing_messages.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/pairing/paired_peer.hpp"
#include "transport/pairing/pairing_session_state.hpp"

namespace quorvel {

// The host's half of pairing one receiver on one control connection: a fresh
// pairing by the six-digit code the receiver shows, or a code-less trusted
// resumption for a receiver whose key the host already trusts. Once both
// sides have proved the session key and their identities it derives the
// channel keys, switches the connection to sealed records and hands over a
// PairedPeer; from then on it is the only path of control messages between
// the host and that receiver. One session per connection attempt; never
// restarted.
//
// Threads: state lives on `stateQueue` ("app.quorvel.pairing.host"); public
// operations hop there holding the session weakly (only `disconnect` keeps it
// alive until its work has run), the connection's callbacks hop there too,
// and every callback of the session runs there.
class HostPairingSession : public std::enable_shared_from_this<HostPairingSession> {
public:
    static constexpr const char* kQueueLabel = "app.quorvel.pairing.host";

    // The stored raw Ed25519 key of a trusted receiver, or nothing; may throw.
    using TrustedSigningKeyProvider = std::function<std::optional<Bytes>(const DeviceID&)>;

    // Throws the context's error (for example a device name that breaks the
    // name rule); then no session exists. The connection is not yet started.
    static std::shared_ptr<HostPairingSession> make(
        std::shared_ptr<ControlConnection> control, std::shared_ptr<TaskRunner> stateQueue,
        DeviceID deviceID, std::string deviceName, DeviceIdentity identity,
        TrustedSigningKeyProvider trustedSigningKeyProvider, bool requiresTrustedResumption);

    HostPairingSession(std::shared_ptr<ControlConnection> control,
                       std::shared_ptr<TaskRunner> stateQueue, PairingContext context,
                       DeviceIdentity identity, TrustedSigningKeyProvider trustedSigningKeyProvider,
                       bool requiresTrustedResumption);
    HostPairingSession(const HostPairingSession&) = delete;
    HostPairingSession& operator=(const HostPairingSession&) = delete;

    std::function<void(PairingSessionState)> onStateChange;
    std::function<void(PairedPeer)> onPaired;
    std::function<void(DeviceID, ControlMessage)> onSecureMessage;
    std::function<void(DeviceID, ControlMessage, std::uint64_t receivedAtNanoseconds)>
        onSecureMessageWithReceiveTime;
    std::function<void(std::string reason)> onTerminated;
    std::function<void(double milliseconds)> onRoundTripMeasurement;

    void start();
    void submitPairingCode(std::string typedCode);
    void cancel();
    void disconnect(std::string reason);
    void sendSecureMessage(ControlMessage message);
    std::optional<ControlEndpoint> remoteEndpoint() const { return control_->remoteEndpoint(); }
    void outboundQueueSnapshot(std::function<void(ControlOutboundQueueSnapshot)> callback) {
        control_->outboundQueueSnapshot(std::move(callback));
    }

private:
    void bindControlCallbacks();
    void publish(PairingSessionState::Value state);
    void handleControlState(const ControlConnectionState& state);
    void handleControlError(const std::exception_ptr& error);
    void handleMessage(ControlMessage message, std::uint64_t receivedAtNanoseconds);
    void handleHandshakeMessage(const ControlMessage& message);
    void handlePINResponse(const PairingPINResponse& response);
    void handleTrustedResumptionRequest(const TrustedResumptionRequest& request);
    void decline();
    void submitOnQueue(const std::string& typedCode);
    void completePairingIfReady();
    void finishPairing(PairedPeer peer);
    void failAndCancel(std::string text);
    void reportTermination(std::string reason);

    const std::shared_ptr<ControlConnection> control_;
    const std::shared_ptr<TaskRunner> stateQueue_;
    PairingContext context_;
    const DeviceIdentity identity_;
    const TrustedSigningKeyProvider trustedSigningKeyProvider_;
    const bool requiresTrustedResumption_;

    // State queue only.
    std::optional<PairingCommitment> peerCommitment_;
    std::optional<PairingHello> peerHello_;
    bool helloSent_ = false;
    bool peerConfirmationReceived_ = false;
    std::optional<IdentityClaim> peerIdentityClaim_;
    bool pinAttemptPending_ = false;
    bool pinAuthenticated_ = false;
    bool trustedResumptionRequestReceived_ = false;
    bool encryptionRequested_ = false;
    bool paired_ = false;
    bool terminationReported_ = false;
    PairingAttemptLimiter attemptLimiter_;
};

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

}  // namespace quorvel
