#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "hostkit/discovery/service_discovery.hpp"

namespace quorvel {

// DNS-SD inside one process, for tests and the simulated receiver: a test
// adds, changes and removes services by hand and sets the browse state;
// publications appear to browsers of their type as services on one loopback
// interface. A resolution answers what the test set for the service; without
// an answer set, a publication resolves to 127.0.0.1 and its port, and any
// other service fails. Handlers run on the calling thread, from inside the call that
// caused them (browse(), publish() or a test method). Any thread; calls are
// serialized by one lock that is never held while a handler runs.
class InProcessServiceDiscovery final : public ServiceDiscovery {
public:
    InProcessServiceDiscovery();
    ~InProcessServiceDiscovery() override;
    InProcessServiceDiscovery(const InProcessServiceDiscovery&) = delete;
    InProcessServiceDiscovery& operator=(const InProcessServiceDiscovery&) = delete;

    std::unique_ptr<ServiceBrowseSession> browse(const std::string& type,
                                                 ServiceBrowseHandlers handlers) override;
    std::unique_ptr<ServicePublication> publish(
        const ServiceRegistration& registration,
        std::function<void(const ServicePublicationState&)> onState) override;
    std::unique_ptr<ServiceResolveSession> resolve(
        const ServiceName& service,
        std::function<void(const ServiceResolutionResult&)> completion) override;

    // Adds a result, or replaces the one with the same service and interfaces.
    void addService(const ServiceBrowseResult& result);
    // Removes every result of this service.
    void removeService(const ServiceName& service);
    // Replaces the whole result set.
    void setServices(std::vector<ServiceBrowseResult> results);
    // Hands the current set to every browser again, as a platform does when
    // something it does not report changed.
    void redeliver();
    void setBrowseState(const ServiceBrowseState& state);
    // What resolving the service answers from now on; nothing keeps every
    // later resolution of it waiting (until answerPendingResolutions()).
    void setResolution(const ServiceName& service, std::optional<ServiceResolutionResult> answer);
    // Answers every waiting resolution of the service with `answer`.
    void answerPendingResolutions(const ServiceName& service,
                                  const ServiceResolutionResult& answer);
    std::size_t pendingResolutionCount() const;

    std::size_t activeBrowseCount() const;
    std::vector<ServiceRegistration> publishedServices() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorvel
