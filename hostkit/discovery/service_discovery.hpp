#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/support/failure.hpp"
#include "hostkit/discovery/network_interface.hpp"

namespace quorvel {

// A DNS-SD TXT record as key/value texts; keys are unique, order is not kept.
using TxtRecord = std::map<std::string, std::string>;

// The name, type and domain of one advertised service. An empty domain is the
// default domain.
struct ServiceName {
    std::string name;
    std::string type;
    std::string domain;

    bool operator==(const ServiceName&) const = default;
    auto operator<=>(const ServiceName&) const = default;
};

// One browse result: a service as seen on the listed interfaces, with its TXT
// record when it was resolved with one. The same service may arrive as several
// results, one per interface; the consumer merges them.
struct ServiceBrowseResult {
    ServiceName service;
    std::vector<NetworkInterface> interfaces;
    std::optional<TxtRecord> txtRecord;

    bool operator==(const ServiceBrowseResult&) const = default;
};

// The platform browser's state, in the words of its owner.
struct ServiceBrowseState {
    enum class Phase { setup, waiting, ready, failed, cancelled };
    Phase phase = Phase::setup;
    // Why it waits, when known, or why it failed: the platform's own words
    // only in the detail.
    std::optional<Failure> failure;

    bool operator==(const ServiceBrowseState&) const = default;
};

// What a service advertisement asks of the platform.
struct ServiceRegistration {
    std::string name;
    std::string type;
    std::uint16_t port = 0;
    // Absent: the service carries no TXT record at all.
    std::optional<TxtRecord> txtRecord;

    bool operator==(const ServiceRegistration&) const = default;
};

struct ServicePublicationState {
    enum class Phase { registering, registered, renamed, failed };
    Phase phase = Phase::registering;
    // The name in use once registered or renamed.
    std::string detail;
    // Why it failed: the platform's own words only in the detail.
    std::optional<Failure> failure;

    bool operator==(const ServicePublicationState&) const = default;
};

// An active browse. Destroying it stops the browse; once the destructor has
// returned, no handler of it runs again.
class ServiceBrowseSession {
public:
    virtual ~ServiceBrowseSession() = default;
};

// An active advertisement. Destroying it withdraws the service.
class ServicePublication {
public:
    virtual ~ServicePublication() = default;
    // Replaces the advertised name and TXT record in place.
    virtual void update(const ServiceRegistration& registration) = 0;
};

struct ServiceBrowseHandlers {
    std::function<void(const ServiceBrowseState&)> onState;
    // The complete current result set, every time it changes.
    std::function<void(const std::vector<ServiceBrowseResult>&)> onResults;
};

// The platform's DNS-SD service: browsing with resolution and TXT records, and
// advertising. Handlers run on a thread of the backend's choosing, possibly
// before browse() or publish() has returned; a consumer only hops to its own
// queue from them and never destroys the session inside one.
class ServiceDiscovery {
public:
    virtual ~ServiceDiscovery() = default;

    virtual std::unique_ptr<ServiceBrowseSession> browse(const std::string& type,
                                                         ServiceBrowseHandlers handlers) = 0;
    virtual std::unique_ptr<ServicePublication> publish(
        const ServiceRegistration& registration,
        std::function<void(const ServicePublicationState&)> onState) = 0;
};

}  // namespace quorvel
