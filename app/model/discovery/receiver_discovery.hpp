#pragma once

#include <functional>
#include <memory>

#include "app/model/host_state_publisher.hpp"
#include "core/runtime/task_runner.hpp"
#include "transport/paths/connection_policy.hpp"

namespace quorvel {

class ReceiverBrowser;
class ServiceDiscovery;

// Network discovery of receivers for the model: owns the receiver browser and
// publishes the discovery state and the receiver list it reports. Each report
// hops from the browser's queue to the main actor holding this weakly and is
// dropped unless the host runs, so a list that arrives after a stop cannot
// bring receivers back. Without DNS-SD the host does not browse and every call
// does nothing. Main actor only.
class ReceiverDiscovery : public std::enable_shared_from_this<ReceiverDiscovery> {
public:
    // The browser starts under `automatic`; start() gives it the policy in force.
    static std::shared_ptr<ReceiverDiscovery> create(
        MainActor& mainActor, HostStatePublisher& publisher,
        std::shared_ptr<ServiceDiscovery> discovery, std::shared_ptr<TaskRunner> browserQueue,
        std::function<void()> receiversChanged = nullptr);
    ~ReceiverDiscovery();
    ReceiverDiscovery(const ReceiverDiscovery&) = delete;
    ReceiverDiscovery& operator=(const ReceiverDiscovery&) = delete;

    void start(ConnectionPolicy policy);
    void setPolicy(ConnectionPolicy policy);
    // Browses anew (the list is published again after the quiet period).
    void refresh();
    // Stops browsing and publishes the stopped state with an empty list.
    void stop();

private:
    ReceiverDiscovery(MainActor& mainActor, HostStatePublisher& publisher);
    void installBrowserCallbacks();

    MainActor& mainActor_;
    HostStatePublisher& publisher_;
    // Runs after each published list: the QR match and the planner.
    std::function<void()> receiversChanged_;
    std::shared_ptr<ReceiverBrowser> browser_;
};

}  // namespace quorvel
