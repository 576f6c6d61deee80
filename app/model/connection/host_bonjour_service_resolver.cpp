/*
 * Resolves a discovered service by racing a timeout against the discovery session. Either outcome
 * passes through finish() on the main actor, which stops the other and hands over the result. The
 * discovery answer is converted to an endpoint where it arrives, then posted over; the members are
 * touched only on the main actor.
 */
#include "app/model/connection/host_bonjour_service_resolver.hpp"

#include "core/runtime/task_runner.hpp"
#include "transport/connection/resolved_address_order.hpp"

namespace quorvel {

HostBonjourServiceResolver::HostBonjourServiceResolver(MainActor& mainActor,
                                                       std::shared_ptr<ServiceDiscovery> discovery)
    : mainActor_(mainActor), discovery_(std::move(discovery)) {}

HostBonjourServiceResolver::~HostBonjourServiceResolver() {
    cancel();
}

void HostBonjourServiceResolver::resolve(const NetworkEndpoint& endpoint,
                                         std::chrono::nanoseconds timeout,
                                         std::function<void(Result)> completion) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    const auto* service = std::get_if<ServiceEndpoint>(&endpoint.value);
    const bool usable = !used_ && service != nullptr && discovery_;
    // Set even when the call is refused, and not reset by cancel(), so a retry needs a new
    // resolver.
    used_ = true;
    if (!usable) {
        // A resolver reports once: a second call reports to its own caller
        // and leaves the running resolution alone.
        if (completion) {
            completion(HostBonjourResolutionError(HostBonjourResolutionErrorCase::invalidService));
        }
        return;
    }
    completion_ = std::move(completion);
    // Weak, so a pending timer or answer does not keep the resolver alive. The object must be
    // owned by a shared_ptr, or lock() yields null and nothing is reported.
    std::weak_ptr<HostBonjourServiceResolver> weak = weak_from_this();
    MainActor& mainActor = mainActor_;
    timer_ = mainActor_.postDelayed(timeout, [weak] {
        if (auto self = weak.lock()) {
            self->finish(HostBonjourResolutionError(HostBonjourResolutionErrorCase::timedOut));
        }
    });
    session_ = discovery_->resolve(ServiceName{service->name, service->type, service->domain},
                                   [weak, &mainActor](const ServiceResolutionResult& resolution) {
                                       Result result = endpointFor(resolution);
                                       // The weak pointer is locked only after the hop, so this
                                       // callback cannot release the last reference, and run the
                                       // asserting destructor, off the main actor.
                                       mainActor.post([weak, result = std::move(result)] {
                                           if (auto self = weak.lock()) self->finish(result);
                                       });
                                   });
}

void HostBonjourServiceResolver::cancel() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    // A result already posted then finds no completion and reports nothing.
    completion_ = nullptr;
    timer_.cancel();
    session_.reset();
}

HostBonjourServiceResolver::Result HostBonjourServiceResolver::endpointFor(
    const ServiceResolutionResult& resolution) {
    const auto* found = std::get_if<ServiceResolution>(&resolution);
    if (found == nullptr) {
        // Any answer without a resolution counts as a timeout, whatever its cause.
        return HostBonjourResolutionError(HostBonjourResolutionErrorCase::timedOut);
    }
    if (found->hostName.empty() || found->port == 0) {
        return HostBonjourResolutionError(HostBonjourResolutionErrorCase::invalidService);
    }
    auto ordered = ResolvedAddressOrder::localAddressesInOrder(found->addresses);
    if (ordered.empty()) {
        return HostBonjourResolutionError(HostBonjourResolutionErrorCase::invalidService);
    }
    return HostPortEndpoint{ordered.front(), found->port};
}

void HostBonjourServiceResolver::finish(Result result) {
    // Taken out first, so if the timeout and an answer are both queued, the second finds it empty.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    timer_.cancel();
    session_.reset();
    if (completion) completion(std::move(result));
}

}  // namespace quorvel
