#include "app/model/host_app_model.hpp"

namespace quorvel {

// The browser reports on its own queue; each report hops to the main actor,
// holding the model weakly, and is dropped unless the host still runs.
void HostAppModel::installReceiverBrowserCallbacks() {
    if (!browser_) return;
    MainActor& mainActor = services_.mainActor;
    std::weak_ptr<HostAppModel> weak = weak_from_this();
    browser_->onStateChange = [weak, &mainActor](const DiscoveryState& state) {
        mainActor.post([weak, state] {
            auto self = weak.lock();
            if (!self || !self->isRunning_) return;
            self->state_.discoveryState = state;
            self->publish();
        });
    };
    browser_->onReceiversChange = [weak, &mainActor](const std::vector<DiscoveredReceiver>& list) {
        mainActor.post([weak, list] {
            auto self = weak.lock();
            if (!self || !self->isRunning_) return;
            self->state_.discoveredReceivers = list;
            self->publish();
        });
    };
}

}  // namespace quorvel
