#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime/task_runner.hpp"
#include "hostkit/discovery/service_discovery.hpp"
#include "transport/discovery/discovered_receiver.hpp"
#include "transport/discovery/discovery_state.hpp"
#include "transport/paths/connection_policy.hpp"

namespace quorvel {

// The host's discovery browser: browses "_quorvel._tcp" on the interfaces the
// connection policy allows, merges each receiver seen on several interfaces
// into one entry, sorts the list by name and hands the whole list to its
// owner; a list holding a peer-to-peer receiver waits for a quiet period
// first. Public methods may be called from any thread and hop to `queue`;
// callbacks, backend results and timers all run on `queue`.
class ReceiverBrowser : public std::enable_shared_from_this<ReceiverBrowser> {
public:
    static constexpr std::string_view serviceType = "_quorvel._tcp";
    // A list with a peer-to-peer receiver is published once it has stayed
    // unchanged this long: those links come and go while they negotiate.
    static constexpr std::chrono::milliseconds quietPeriod{3500};
    // But never later than this after the first change it held back, so one
    // flapping entry cannot hide every other change.
    static constexpr std::chrono::milliseconds maximumDeferral{10'000};

    // Two browse results with equal identities are the same receiver.
    struct DiscoveryIdentity {
        std::string name;
        std::string type;
        std::string domain;
        std::optional<Bytes> trustedDiscoveryTag;
        bool operator==(const DiscoveryIdentity&) const = default;
    };

    [[nodiscard]] static std::shared_ptr<ReceiverBrowser> create(
        std::shared_ptr<TaskRunner> queue, std::shared_ptr<ServiceDiscovery> discovery,
        ConnectionPolicy policy);
    ~ReceiverBrowser();
    ReceiverBrowser(const ReceiverBrowser&) = delete;
    ReceiverBrowser& operator=(const ReceiverBrowser&) = delete;

    // Set once, before start().
    std::function<void(const DiscoveryState&)> onStateChange;
    std::function<void(const std::vector<DiscoveredReceiver>&)> onReceiversChange;

    void setPolicy(ConnectionPolicy policy);
    void start();
    void stop();
    void refresh();

    // One browse result as a candidate under a policy; nothing when the
    // result has no interface the policy allows.
    static std::optional<std::pair<DiscoveryIdentity, DiscoveredReceiver>> makeCandidate(
        const ServiceBrowseResult& result, ConnectionPolicy policy);
    // The merged, sorted list of a complete result set.
    static std::vector<DiscoveredReceiver> receiversFrom(
        const std::vector<ServiceBrowseResult>& results, ConnectionPolicy policy);

private:
    ReceiverBrowser(std::shared_ptr<TaskRunner> queue, std::shared_ptr<ServiceDiscovery> discovery,
                    ConnectionPolicy policy);

    void hop(std::function<void(ReceiverBrowser&)> work);
    void applyPolicy(ConnectionPolicy policy);
    void startBrowsing();
    void stopBrowsing();
    void handleBrowserState(std::uint64_t generation, const ServiceBrowseState& state);
    void handleBrowseResults(std::uint64_t generation,
                             const std::vector<ServiceBrowseResult>& results);
    void publishReceivers(std::vector<DiscoveredReceiver> receivers);
    void publishDeferredReceivers();
    void cancelDeferral();
    void publishState(const DiscoveryState& state);
    void publishList(const std::vector<DiscoveredReceiver>& receivers);

    std::shared_ptr<TaskRunner> queue_;
    std::shared_ptr<ServiceDiscovery> discovery_;
    std::unique_ptr<ServiceBrowseSession> browser_;
    // Results and states of an older browse are dropped by this number.
    std::uint64_t browseGeneration_ = 0;
    ConnectionPolicy policy_;
    std::optional<TaskHandle> deferredReceiversWorkItem_;
    std::optional<std::vector<DiscoveredReceiver>> deferredReceivers_;
    std::uint64_t deferralDeadline_ = 0;
    // Tells the current work item from one that was cancelled too late.
    std::uint64_t deferralSequence_ = 0;
};

}  // namespace quorvel
