#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "hostkit/discovery/service_discovery.hpp"

namespace quorvel {

// DNS-SD inside one process, for tests and the simulated receiver: a test
// adds, changes and removes services by hand and sets the browse state;
// publications appear to browsers of their type as services on one loopback
// interface. Handlers run on the calling thread, from inside the call that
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

    std::size_t activeBrowseCount() const;
    std::vector<ServiceRegistration> publishedServices() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorvel
