/*
 * Keeps two main-actor copies of the trust store, the key snapshot and the published device list,
 * in step with what is stored, and carries out forgetting. Both removals follow one order: refuse
 * while connected, delete from the store, tell the delegate, reload both copies, then publish a
 * status. The reconnect prompt mark is cleared along the way when no device remains.
 */
#include "app/model/connection/trusted_device_records.hpp"

#include <utility>

#include "app/model/connection/trusted_key_snapshot.hpp"
#include "app/model/host_state_publisher.hpp"
#include "app/model/settings/host_settings_keys.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/user_error_text.hpp"
#include "hostkit/secrets/trusted_peer_store.hpp"

namespace quorvel {

namespace {

constexpr const char* kTrustRemovalFailedText = "신뢰 기기 기록 삭제 실패: ";

}  // namespace

TrustedDeviceRecords::TrustedDeviceRecords(ConnectionController::Services& services,
                                           HostStatePublisher& publisher, Delegate& delegate)
    : services_(services),
      publisher_(publisher),
      delegate_(delegate),
      keys_(std::make_shared<TrustedKeySnapshot>()) {}

const HostPublishedState& TrustedDeviceRecords::state() const {
    return publisher_.state();
}

void TrustedDeviceRecords::setStatus(std::string text) {
    publisher_.publish([&](HostPublishedState& s) { s.setStatusMessage(std::move(text)); });
}

std::shared_ptr<const TrustedKeySnapshot> TrustedDeviceRecords::keys() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return keys_;
}

void TrustedDeviceRecords::replaceKeys(const std::vector<TrustedPeerRecord>& records) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    keys_->replace(records);
}

// When the store cannot be read, both copies become empty instead of keeping keys that could not
// be confirmed.
void TrustedDeviceRecords::reload() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    std::vector<TrustedPeerRecord> records;
    try {
        records = services_.trustedPeers.allRecords().records;
    } catch (const std::exception&) {
        records.clear();
    }
    // The snapshot copies from the records first, because the publish below moves them away.
    keys_->replace(records);
    publisher_.publish([&](HostPublishedState& s) { s.trustedDevices = std::move(records); });
}

void TrustedDeviceRecords::forgetAutomaticReconnectPrompt() {
    publisher_.publish(
        [](HostPublishedState& s) { s.automaticReconnectPreferencePeerName.reset(); });
    services_.defaults.remove(host_settings_keys::automaticReconnectPreferencePrompted);
}

void TrustedDeviceRecords::removeTrustedDevice(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (delegate_.isReceiverConnected(receiver)) {
        return setStatus("해당 기기의 연결을 먼저 해제한 뒤 신뢰 기록을 삭제하세요.");
    }
    try {
        // The store goes first: if it throws, the delegate is not told and both copies stay as
        // they were, with the error text shown as status.
        services_.trustedPeers.remove(receiver);
    } catch (const std::exception& error) {
        return setStatus(kTrustRemovalFailedText + userErrorText(error));
    }
    delegate_.forgetReceiver(receiver);
    reload();
    // Tests the list that reload() has just published. Removing one of two devices keeps the
    // prompt mark; removing the last one clears it.
    if (state().trustedDevices.empty()) forgetAutomaticReconnectPrompt();
    setStatus(
        "선택한 기기의 신뢰 기록을 삭제했습니다. 다음 연결에서 6자리 번호를 다시 확인합니다.");
}

void TrustedDeviceRecords::resetAllTrustedDevices() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (delegate_.isAnyReceiverConnected()) {
        return setStatus("모든 연결을 해제한 뒤 신뢰 기기 기록을 초기화하세요.");
    }
    try {
        services_.trustedPeers.removeAll();
    } catch (const std::exception& error) {
        return setStatus(kTrustRemovalFailedText + userErrorText(error));
    }
    delegate_.forgetAllReceivers();
    reload();
    forgetAutomaticReconnectPrompt();
    setStatus("저장된 신뢰 기기 기록을 모두 삭제했습니다. 다음 연결에서 다시 인증합니다.");
}

}  // namespace quorvel
