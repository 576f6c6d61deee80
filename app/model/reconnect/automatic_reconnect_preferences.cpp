/*
 * Turns the user's answers about automatic reconnection into stored defaults, published state and
 * status texts, then asks the delegate to plan connections again. The published peer name doubles
 * as the state of the prompt: offerPreference sets it, and applyChoice or decline clears it and
 * stores the flag that silences later offers. Delays, counts and the attempt under way belong to
 * the shared bookkeeping, which is cleared of outdated entries before new planning.
 */
#include "app/model/reconnect/automatic_reconnect_preferences.hpp"

#include <chrono>
#include <utility>

#include "app/model/connection/trusted_receivers.hpp"
#include "app/model/settings/host_settings_keys.hpp"

namespace quorvel {

namespace keys = host_settings_keys;

namespace {

std::string_view windowPhrase(TrustedReconnectWindow window) {
    switch (window) {
        case TrustedReconnectWindow::oneHour:
            return "최근 인증 후 1시간 동안";
        case TrustedReconnectWindow::oneDay:
            return "최근 인증 후 1일 동안";
        // Leaves the switch for the final return, which also covers a value outside the
        // enumeration.
        case TrustedReconnectWindow::untilRevoked:
            break;
    }
    return "신뢰 기록을 삭제할 때까지";
}

}  // namespace

AutomaticReconnectPreferences::AutomaticReconnectPreferences(const Clock& clock,
                                                             UserDefaults& defaults,
                                                             HostStatePublisher& publisher,
                                                             ReconnectBookkeeping& reconnect,
                                                             Delegate& delegate)
    : clock_(clock),
      defaults_(defaults),
      publisher_(publisher),
      reconnect_(reconnect),
      delegate_(delegate) {}

void AutomaticReconnectPreferences::setStatus(std::string text) {
    publisher_.publish([&](HostPublishedState& s) { s.statusMessage = std::move(text); });
}

void AutomaticReconnectPreferences::setPromptedName(std::optional<std::string> name) {
    publisher_.publish(
        [&](HostPublishedState& s) { s.automaticReconnectPreferencePeerName = std::move(name); });
}

void AutomaticReconnectPreferences::automaticReconnectTurnedOff() {
    setStatus("신뢰 기기 자동 재연결을 껐습니다. 기기를 직접 선택해 연결하세요.");
}

void AutomaticReconnectPreferences::windowChanged() {
    const HostPublishedState& s = publisher_.state();
    // Delays and counts built up under the old window go before planning, so the next scheduled
    // reconnect of a receiver counts from 1 again.
    reconnect_.reconnectDelays().cancelAll();
    reconnect_.forgetAllAttempts();
    const auto window = s.automaticReconnectWindow;
    // Only a window with an interval can end the attempt under way, and only if its target still
    // has a trust record.
    if (const auto& target = reconnect_.activeAttempt(); target && interval(window)) {
        if (const auto record = TrustedReceivers::record(s.trustedDevices, *target)) {
            const double elapsed =
                std::chrono::duration<double>(clock_.wallNow() - record->lastVerifiedAt).count();
            // With an interval of 3600 s, a record verified 4000 s ago cancels the attempt, while
            // one verified exactly 3600 s ago does not. A verification time ahead of the wall
            // clock gives a negative value and cancels nothing.
            if (elapsed > 0 && elapsed > *interval(window)) {
                delegate_.cancelActiveAutomaticReconnectAttempt();
            }
        }
    }
    if (publisher_.state().automaticReconnectEnabled) delegate_.planAutomaticConnections();
}

void AutomaticReconnectPreferences::allowAutomaticReconnect(const DeviceID& receiver) {
    const HostPublishedState& s = publisher_.state();
    // Both refusals change only the status text. The pause is checked first, so the hint about the
    // switch is for paused receivers.
    if (!s.automaticReconnectSuppressed.contains(receiver)) {
        return setStatus("이 기기의 자동 연결은 이미 허용되어 있습니다.");
    }
    if (!s.automaticReconnectEnabled) {
        return setStatus("신뢰 기기 자동 재연결을 먼저 켠 뒤 이 기기를 다시 허용하세요.");
    }
    publisher_.publish([&](HostPublishedState& published) {
        published.automaticReconnectSuppressed.erase(receiver);
    });
    reconnect_.forgetAttempts(receiver);
    setStatus(TrustedReceivers::name(s.trustedDevices, receiver) +
              "의 자동 연결을 다시 허용했습니다. 기기를 찾으면 새 암호화 세션으로 연결합니다.");
    // Browsing restarts only when the policy is not limited to USB; planning follows either way.
    if (s.connectionPolicy != ConnectionPolicy::usbOnly) delegate_.refreshDiscovery();
    delegate_.planAutomaticConnections();
}

void AutomaticReconnectPreferences::offerPreference(const std::string& peerName) {
    // An open prompt keeps its first name; a second pairing does not replace it.
    if (publisher_.state().automaticReconnectPreferencePeerName) return;
    if (defaults_.boolean(keys::automaticReconnectPreferencePrompted).value_or(false)) return;
    // Presence counts, not the value: a stored false is a choice too.
    const bool choseBefore = defaults_.object(keys::automaticReconnectEnabled).has_value() ||
                             defaults_.object(keys::automaticReconnectWindow).has_value();
    // Showing the prompt stores nothing. The flag is written only with an answer or, below, when
    // an earlier choice already settles the question.
    if (!choseBefore) return setPromptedName(peerName);
    defaults_.set(keys::automaticReconnectPreferencePrompted, true);
}

void AutomaticReconnectPreferences::applyChoice(TrustedReconnectWindow window,
                                                const std::optional<std::string>& peerName) {
    // An explicit name works without an open prompt. The value is a copy, so clearing the
    // published name does not empty the text built at the end.
    const auto name = peerName ? peerName : publisher_.state().automaticReconnectPreferencePeerName;
    if (!name) return;
    setPromptedName(std::nullopt);
    defaults_.set(keys::automaticReconnectPreferencePrompted, true);
    // The window is set before the switch, so whatever the switch's handler starts already sees
    // the new window.
    delegate_.setAutomaticReconnectWindow(window);
    delegate_.setAutomaticReconnectEnabled(true);
    // Stored even when neither value changed, so the choice counts as made.
    defaults_.set(keys::automaticReconnectWindow, std::string(caseName(window)));
    defaults_.set(keys::automaticReconnectEnabled, true);
    // Lifts every pause, not just the named peer's, before the planning that follows.
    publisher_.publish([](HostPublishedState& s) { s.automaticReconnectSuppressed.clear(); });
    delegate_.planAutomaticConnections();
    setStatus(*name + "의 자동 재연결을 켰습니다. " + std::string(windowPhrase(window)) +
              " 발견 즉시 안전하게 연결합니다.");
}

void AutomaticReconnectPreferences::decline() {
    const auto name = publisher_.state().automaticReconnectPreferencePeerName;
    // Without an open prompt nothing happens, so a stray call cannot turn reconnection off.
    if (!name) return;
    setPromptedName(std::nullopt);
    defaults_.set(keys::automaticReconnectPreferencePrompted, true);
    delegate_.setAutomaticReconnectEnabled(false);
    defaults_.set(keys::automaticReconnectEnabled, false);
    setStatus(*name + "의 자동 재연결을 사용하지 않습니다. 설정에서 언제든 다시 켤 수 있습니다.");
}

}  // namespace quorvel
