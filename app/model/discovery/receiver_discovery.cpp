/*
 * Feeds what a receiver browser finds into the published host state. create() builds the object
 * and, when it has both a discovery service and a queue, a browser with its two callbacks; start,
 * setPolicy, refresh and stop then steer that browser. Reports travel from a browser callback
 * through a post to the main actor, a check that the host runs, and a publication. The list report
 * ends by telling the owner, which can then read the new list from the state.
 */
#include "app/model/discovery/receiver_discovery.hpp"

#include "core/runtime/task_runner.hpp"
#include "transport/discovery/receiver_browser.hpp"

namespace quorvel {

std::shared_ptr<ReceiverDiscovery> ReceiverDiscovery::create(
    MainActor& mainActor, HostStatePublisher& publisher,
    std::shared_ptr<ServiceDiscovery> discovery, std::shared_ptr<TaskRunner> browserQueue,
    std::function<void()> receiversChanged) {
    // The object must be in a shared_ptr before installBrowserCallbacks() runs, because
    // weak_from_this() yields an empty pointer until then and each report would be dropped.
    std::shared_ptr<ReceiverDiscovery> created(new ReceiverDiscovery(mainActor, publisher));
    created->receiversChanged_ = std::move(receiversChanged);
    if (discovery && browserQueue) {
        created->browser_ = ReceiverBrowser::create(std::move(browserQueue), std::move(discovery),
                                                    ConnectionPolicy::automatic);
        created->installBrowserCallbacks();
    }
    return created;
}

ReceiverDiscovery::ReceiverDiscovery(MainActor& mainActor, HostStatePublisher& publisher)
    : mainActor_(mainActor), publisher_(publisher) {}

ReceiverDiscovery::~ReceiverDiscovery() {
    // Callbacks are detached before the stop, so a report made while stopping finds no handler.
    if (!browser_) return;
    browser_->onStateChange = nullptr;
    browser_->onReceiversChange = nullptr;
    browser_->stop();
}

void ReceiverDiscovery::installBrowserCallbacks() {
    std::weak_ptr<ReceiverDiscovery> weak = weak_from_this();
    // The actor is captured on its own because the callback needs it to post before it knows
    // whether this object still exists. Only the posted task locks the weak pointer.
    MainActor& mainActor = mainActor_;
    browser_->onStateChange = [weak, &mainActor](const DiscoveryState& discoveryState) {
        mainActor.post([weak, discoveryState] {
            auto self = weak.lock();
            if (!self || !self->publisher_.state().isRunning) return;
            self->publisher_.publish(
                [&](HostPublishedState& state) { state.discoveryState = discoveryState; });
        });
    };
    browser_->onReceiversChange = [weak, &mainActor](const std::vector<DiscoveredReceiver>& list) {
        mainActor.post([weak, list] {
            auto self = weak.lock();
            if (!self || !self->publisher_.state().isRunning) return;
            self->publisher_.publish(
                [&](HostPublishedState& state) { state.discoveredReceivers = list; });
            if (self->receiversChanged_) self->receiversChanged_();
        });
    };
}

void ReceiverDiscovery::start(ConnectionPolicy policy) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    if (!browser_) return;
    // The policy goes in first so that browsing does not begin under the one given at creation.
    browser_->setPolicy(policy);
    browser_->start();
}

void ReceiverDiscovery::setPolicy(ConnectionPolicy policy) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    if (browser_) browser_->setPolicy(policy);
}

void ReceiverDiscovery::refresh() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    if (browser_) browser_->refresh();
}

void ReceiverDiscovery::stop() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    if (browser_) browser_->stop();
    // Runs without a browser too, so the published state ends up stopped and empty either way.
    publisher_.publish([](HostPublishedState& state) {
        state.discoveryState = DiscoveryState::stopped();
        state.discoveredReceivers.clear();
    });
}

}  // namespace quorvel
