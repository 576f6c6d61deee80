#pragma once

#include <memory>

#include "hostkit/discovery/service_discovery.hpp"

namespace quorvel {

// DNS-SD through the Avahi daemon (avahi-client over the D-Bus system bus).
// Owns one Avahi threaded poll: every browse, resolve and entry-group callback
// runs on that thread, and handlers are invoked there. Sessions and
// publications may be created and destroyed from any thread. While the daemon
// is absent, browsers report waiting and advertisements wait; when it comes
// back, both resume by themselves.
class AvahiServiceDiscovery final : public ServiceDiscovery {
public:
    AvahiServiceDiscovery();
    ~AvahiServiceDiscovery() override;
    AvahiServiceDiscovery(const AvahiServiceDiscovery&) = delete;
    AvahiServiceDiscovery& operator=(const AvahiServiceDiscovery&) = delete;

    std::unique_ptr<ServiceBrowseSession> browse(const std::string& type,
                                                 ServiceBrowseHandlers handlers) override;
    std::unique_ptr<ServicePublication> publish(
        const ServiceRegistration& registration,
        std::function<void(const ServicePublicationState&)> onState) override;
    std::unique_ptr<ServiceResolveSession> resolve(
        const ServiceName& service,
        std::function<void(const ServiceResolutionResult&)> completion) override;

    class Engine;

private:
    std::shared_ptr<Engine> engine_;
};

}  // namespace quorvel
