#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/acoustic/listener_localization_flow.hpp"
#include "core/protocol/control_message.hpp"

namespace quorvel {

// The listener localization is owned by the controller and reaches the host
// only through it.

ListenerLocalizationFlow& AcousticFlowsController::listenerLocalization() {
    if (listenerLocalization_) return *listenerLocalization_;
    ListenerLocalizationFlow::Hooks hooks;
    hooks.canStart = [this] { return canStartListenerLocalization(); };
    hooks.participants = [this] { return orderedAudioRoleReceiverIDs(); };
    hooks.deviceSession = [this](const DeviceID& receiver) -> std::optional<Uuid> {
        const auto* pending = record(receiver);
        if (!pending) return std::nullopt;
        return pending->connectionState.request().id;
    };
    hooks.synchronizedUpdate = [this](const DeviceID& receiver, const Uuid& deviceSessionID,
                                      std::uint64_t at) {
        return deviceClockService_.synchronizedUpdate(receiver, deviceSessionID, at);
    };
    hooks.now = [this] { return now(); };
    hooks.send = [this](const DeviceID& receiver, ControlMessage message) {
        send(receiver, std::move(message));
    };
    hooks.displayName = [this](const DeviceID& receiver) {
        return delegate_.deviceDisplayName(receiver);
    };
    hooks.cleanupReceiver = [this](const DeviceID& receiver, const std::string& reason) {
        delegate_.cleanupReceiver(receiver, reason);
    };
    hooks.publishStatus = [this](const std::string& text) {
        publishStatus(&HostPublishedState::listenerLocalizationStatus, text);
    };
    hooks.publishEstimate = [this](const std::optional<ListenerLocalizationEstimate>& estimate) {
        publisher_.publish(
            [&](HostPublishedState& s) { s.listenerLocalizationEstimate = estimate; });
    };
    hooks.record = [this]() -> std::optional<ActiveHostListenerLocalization>& {
        return records_.activeListenerLocalization;
    };
    hooks.defaults = [this]() -> UserDefaults& { return delegate_.defaults(); };
    hooks.moveAccepted = [this](const DeviceID& receiver, std::uint64_t revision) {
        delegate_.placementMoveAccepted(receiver, revision);
    };
    listenerLocalization_ = ListenerLocalizationFlow::create(services_.mainActor, std::move(hooks));
    return *listenerLocalization_;
}

void AcousticFlowsController::startListenerLocalization() {
    listenerLocalization().start();
}

void AcousticFlowsController::cancelListenerLocalization(const std::optional<std::string>& status) {
    listenerLocalization().cancel(status);
}

const std::map<DeviceID, std::uint64_t>& AcousticFlowsController::listenerPlacementRevisions() {
    return listenerLocalization().placementRevisions();
}

}  // namespace quorvel
