/*
 * Runs one timer per admitted receiver on the main actor and, when it fires, pauses that
 * receiver's automatic reconnection before ending its session. The length comes from the published
 * setting at the moment of arming, while the ending is worded with the value captured then. A
 * change of the setting empties the shared timer map and arms every admitted receiver again, so
 * time already spent does not count.
 */
#include "app/model/reconnect/active_connection_timeouts.hpp"

#include <chrono>
#include <utility>

namespace quorvel {

ActiveConnectionTimeouts::ActiveConnectionTimeouts(ReceiverTaskMap& timers,
                                                   HostStatePublisher& publisher,
                                                   Delegate& delegate)
    : timers_(timers), publisher_(publisher), delegate_(delegate) {}

std::string ActiveConnectionTimeouts::expiryText(ActiveConnectionTimeout timeout) {
    const char* duration = timeout == ActiveConnectionTimeout::oneDay ? "1일" : "1시간";
    return std::string("설정한 활성 연결 시간(") + duration +
           ")이 지나 안전하게 연결을 종료했습니다. 다시 연결하려면 기기를 직접 선택하세요.";
}

void ActiveConnectionTimeouts::settingChanged() {
    // Timers are rearmed even while the host is not running; only the status text below depends on
    // that.
    rearmAll();
    if (!publisher_.state().isRunning) return;
    const char* text = nullptr;
    switch (publisher_.state().activeConnectionTimeout) {
        case ActiveConnectionTimeout::disabled:
            text =
                "활성 연결 자동 종료를 사용하지 않습니다. 현재 연결은 직접 종료할 때까지 "
                "유지됩니다.";
            break;
        case ActiveConnectionTimeout::oneHour:
            text = "현재 연결부터 1시간 후 안전하게 자동 종료하도록 설정했습니다.";
            break;
        case ActiveConnectionTimeout::oneDay:
            text = "현재 연결부터 1일 후 안전하게 자동 종료하도록 설정했습니다.";
            break;
    }
    publisher_.publish([&](HostPublishedState& s) { s.statusMessage = text; });
}

void ActiveConnectionTimeouts::rearmAll() {
    timers_.cancelAll();
    if (publisher_.state().activeConnectionTimeout == ActiveConnectionTimeout::disabled) return;
    for (const auto& receiver : delegate_.admittedReceivers()) arm(receiver);
}

void ActiveConnectionTimeouts::arm(const DeviceID& receiver) {
    // The old timer goes before the checks, so a setting without an interval or a receiver no
    // longer admitted leaves none behind.
    timers_.cancel(receiver);
    const ActiveConnectionTimeout timeout = publisher_.state().activeConnectionTimeout;
    const auto seconds = interval(timeout);
    if (!seconds) return;
    if (!delegate_.isAdmitted(receiver)) return;
    // The interval is a count of seconds held as a double: 3600.0 becomes 3,600,000,000,000 ns.
    const auto duration = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(*seconds));
    timers_.schedule(receiver, duration, [this, receiver, timeout] { expired(receiver, timeout); });
}

void ActiveConnectionTimeouts::expired(const DeviceID& receiver,
                                       ActiveConnectionTimeout armedWith) {
    // The map already forgot the entry and checked its generation.
    if (!publisher_.state().isRunning) return;
    if (!delegate_.isAdmitted(receiver)) return;
    // The pause is requested first, so a reconnect considered during the cleanup would already
    // find it.
    delegate_.suppressAutomaticReconnect(receiver);
    delegate_.cleanupReceiver(receiver, expiryText(armedWith));
}

}  // namespace quorvel
