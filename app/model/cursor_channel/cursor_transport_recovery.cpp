// Rebuilding a broken cursor channel by itself: six attempts, each waiting
// longer, forgotten once a rebuilt channel has run for five seconds. Screen
// and sound of the receiver are never touched.
#include <chrono>
#include <string>

#include "app/model/cursor_channel/cursor_channel_controller.hpp"
#include "core/input/cursor_transport_recovery_policy.hpp"
#include "core/runtime/task_runner.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel {

void CursorChannelController::senderFailed(const DeviceID& receiver, const Uuid& generation,
                                           const std::string& reason) {
    // An error of a channel that was replaced or stopped is old news.
    const auto current = generations_.find(receiver);
    if (current == generations_.end() || current->second != generation) return;
    stopCursorChannel(receiver, false);
    recoverCursorTransport(receiver, reason);
}

void CursorChannelController::recoverCursorTransport(const DeviceID& receiver,
                                                     const std::string& reason) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const PendingReceiver* pending = record(receiver);
    if (!running() || !session(receiver) || pending == nullptr ||
        !pending->connectionState.activeRoles().contains(DeviceSessionRoles::display) ||
        !pending->cursorPort || !pending->cursorSessionToken ||
        pending->cursorSessionToken != pending->videoSessionToken) {
        return;
    }
    recoveryTasks_.cancel(receiver);
    stabilityTasks_.cancel(receiver);
    const int attempt = recoveryAttempts(receiver).value_or(0) + 1;
    const auto delay = CursorTransportRecoveryPolicy::retryDelay(attempt);
    if (!delay) {
        // The count stays, so only the user's next request starts over.
        return setStatusMessage(displayName(receiver) +
                                " 커서 통로를 자동 복구하지 못했습니다. 화면과 소리는 유지됩니다. "
                                "기기의 연결 상태를 확인한 뒤 커서 이동을 다시 선택하세요.");
    }
    recoveryAttempts_[receiver] = attempt;
    setStatusMessage(displayName(receiver) + " 커서 통로 자동 복구 중 " + std::to_string(attempt) +
                     "/" + std::to_string(CursorTransportRecoveryPolicy::maximumAttempts) + " · " +
                     reason);
    std::weak_ptr<CursorChannelController> weak = weak_from_this();
    recoveryTasks_.schedule(
        receiver, std::chrono::milliseconds(*delay),
        [weak, receiver, pairing = pending->pairing, token = *pending->cursorSessionToken] {
            if (auto self = weak.lock()) {
                self->attemptRecovery(receiver, pairing, token);
            }
        });
}

void CursorChannelController::attemptRecovery(const DeviceID& receiver,
                                              const std::shared_ptr<HostPairingSession>& pairing,
                                              const Bytes& token) {
    // The task map has already forgotten this task; a receiver that paired
    // again or changed its channel meanwhile is not rebuilt from old state.
    const PendingReceiver* pending = record(receiver);
    if (!running() || !session(receiver) || pending == nullptr || pending->pairing != pairing ||
        pending->videoSessionToken != token || pending->cursorSessionToken != token) {
        return;
    }
    setupCursorChannel(receiver);
}

void CursorChannelController::checkStability(const DeviceID& receiver, const Uuid& generation) {
    const auto current = generations_.find(receiver);
    if (current == generations_.end() || current->second != generation ||
        !senders_.contains(receiver)) {
        return;
    }
    recoveryAttempts_.erase(receiver);
    pointerRecoveryAttemptedAt_.erase(receiver);
}

}  // namespace quorvel
