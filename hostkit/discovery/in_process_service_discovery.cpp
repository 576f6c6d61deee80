/*
 * Keeps hand-set services, publications, browsers and waiting resolutions in one shared state
 * behind a single mutex, and plays a discovery network from it. Each change edits that state under
 * the lock, copies the handlers and their data, releases the lock and then calls the handlers, so
 * a handler may call back in without deadlock. The session objects hold the shared state and an
 * id; destroying one erases its entry, and since they share ownership they may outlive the
 * discovery object. Browsers are sent full result sets, not differences.
 */
#include "hostkit/discovery/in_process_service_discovery.hpp"

#include <algorithm>
#include <map>

namespace quorvel {

// Declared in the header as a nested type so that the session classes below can share ownership of
// it. All fields are guarded by the mutex; the helpers do not lock, their callers do.
struct InProcessServiceDiscovery::Shared {
    struct Browse {
        std::string type;
        ServiceBrowseHandlers handlers;
    };
    struct Publication {
        ServiceRegistration registration;
        // The name browsers see. It differs from the registration's name when that one was already
        // taken for the type.
        std::string nameInUse;
    };

    struct PendingResolution {
        ServiceName service;
        std::function<void(const ServiceResolutionResult&)> completion;
    };

    mutable std::mutex mutex;
    std::vector<ServiceBrowseResult> services;
    std::map<std::uint64_t, Browse> browses;
    std::map<std::uint64_t, Publication> publications;
    // Has three cases: no entry means publications decide the answer, an entry with a value is the
    // answer itself, and an entry holding nothing makes resolutions of the service wait.
    std::map<ServiceName, std::optional<ServiceResolutionResult>> resolutions;
    std::map<std::uint64_t, PendingResolution> pendingResolutions;
    // One counter numbers browses, publications and resolutions alike. Ids are not reused, so a
    // session that erases its id late cannot hit another's entry.
    std::uint64_t nextID = 1;

    // Called with the lock held: the answer for the service now, or nothing
    // when it is to wait.
    std::optional<ServiceResolutionResult> answerFor(const ServiceName& service) const {
        // An answer set by hand wins even over a live publication. Returning the stored optional
        // as it is passes on the empty value that means wait.
        if (auto set = resolutions.find(service); set != resolutions.end()) return set->second;
        for (const auto& [id, publication] : publications) {
            if (publication.nameInUse == service.name &&
                publication.registration.type == service.type) {
                return ServiceResolution{"localhost", publication.registration.port, {"127.0.0.1"}};
            }
        }
        // With no entry and no matching publication the answer is a failure, not an empty
        // optional, so the caller completes at once instead of waiting.
        return Failure::make("InProcessServiceDiscovery", 1, {}, "no such service");
    }

    // Called with the lock held: what a browser of this type sees now.
    std::vector<ServiceBrowseResult> resultsFor(const std::string& type) const {
        std::vector<ServiceBrowseResult> results;
        for (const auto& result : services) {
            if (result.service.type == type) results.push_back(result);
        }
        // Publications come after the hand-set services, in id order, which is the order they were
        // published in. They are built anew on each call, so a changed TXT record or name shows in
        // the next delivery.
        for (const auto& [id, publication] : publications) {
            if (publication.registration.type != type) continue;
            ServiceBrowseResult result;
            result.service = ServiceName{publication.nameInUse, type, "local."};
            result.interfaces = {NetworkInterface{"lo", 1, NetworkInterfaceType::loopback}};
            result.txtRecord = publication.registration.txtRecord;
            results.push_back(std::move(result));
        }
        return results;
    }

    // Names clash only within one type. The publication with id `except` is skipped, so that one
    // being renamed does not collide with itself.
    bool nameTaken(const std::string& name, const std::string& type, std::uint64_t except) const {
        for (const auto& [id, publication] : publications) {
            if (id != except && publication.nameInUse == name &&
                publication.registration.type == type) {
                return true;
            }
        }
        return false;
    }

    // Called with the lock held, which must last until the name is stored or another publication
    // could take it. Suffixes start at 2 and the first gap wins: with "Box" and "Box #2" taken the
    // result is "Box #3"; once "Box #2" is gone, the next clash gets "Box #2" again.
    std::string freeName(const std::string& name, const std::string& type,
                         std::uint64_t except) const {
        if (!nameTaken(name, type, except)) return name;
        for (int suffix = 2;; ++suffix) {
            std::string candidate = name + " #" + std::to_string(suffix);
            if (!nameTaken(candidate, type, except)) return candidate;
        }
    }

    // Delivers the current set to every browser, outside the lock.
    void deliverAll(std::unique_lock<std::mutex>& lock) {
        // Handlers and results are copied while locked, because a handler may add or destroy
        // sessions and so change the map being walked.
        std::vector<std::pair<std::function<void(const std::vector<ServiceBrowseResult>&)>,
                              std::vector<ServiceBrowseResult>>>
            deliveries;
        for (const auto& [id, browse] : browses) {
            if (browse.handlers.onResults) {
                deliveries.emplace_back(browse.handlers.onResults, resultsFor(browse.type));
            }
        }
        // Releases the caller's own lock, which stays released on return. Callers must take what
        // they still need from the shared state before calling this.
        lock.unlock();
        for (const auto& [handler, results] : deliveries) handler(results);
    }
};

namespace {

class InProcessBrowse final : public ServiceBrowseSession {
public:
    InProcessBrowse(std::shared_ptr<InProcessServiceDiscovery::Shared> shared, std::uint64_t id)
        : shared_(std::move(shared)), id_(id) {}
    ~InProcessBrowse() override {
        std::lock_guard lock(shared_->mutex);
        shared_->browses.erase(id_);
    }

private:
    std::shared_ptr<InProcessServiceDiscovery::Shared> shared_;
    std::uint64_t id_;
};

class InProcessPublication final : public ServicePublication {
public:
    InProcessPublication(std::shared_ptr<InProcessServiceDiscovery::Shared> shared,
                         std::uint64_t id,
                         std::function<void(const ServicePublicationState&)> onState)
        : shared_(std::move(shared)), id_(id), onState_(std::move(onState)) {}

    ~InProcessPublication() override {
        std::unique_lock lock(shared_->mutex);
        // Erased before the delivery, so browsers of the type receive a set without this service,
        // on the thread that destroys the publication.
        shared_->publications.erase(id_);
        shared_->deliverAll(lock);
    }

    void update(const ServiceRegistration& registration) override {
        std::unique_lock lock(shared_->mutex);
        auto& publication = shared_->publications.at(id_);
        // Compares the requested names, not the name in use. A publication that asked for "Box"
        // and got "Box #2" keeps "Box #2" when updated with "Box" again, even if "Box" has become
        // free.
        const bool renamed = registration.name != publication.registration.name;
        publication.registration = registration;
        if (renamed) {
            publication.nameInUse = shared_->freeName(registration.name, registration.type, id_);
        }
        // Built before the delivery, since the reference into the map must not be used once the
        // lock is gone.
        const ServicePublicationState state{publication.nameInUse == registration.name
                                                ? ServicePublicationState::Phase::registered
                                                : ServicePublicationState::Phase::renamed,
                                            publication.nameInUse, std::nullopt};
        shared_->deliverAll(lock);
        // Browsers learn of the new name before the publisher does. An update that keeps the
        // requested name, such as a new TXT record, reports no state.
        if (renamed && onState_) onState_(state);
    }

private:
    std::shared_ptr<InProcessServiceDiscovery::Shared> shared_;
    std::uint64_t id_;
    std::function<void(const ServicePublicationState&)> onState_;
};

class InProcessResolve final : public ServiceResolveSession {
public:
    InProcessResolve(std::shared_ptr<InProcessServiceDiscovery::Shared> shared, std::uint64_t id)
        : shared_(std::move(shared)), id_(id) {}
    ~InProcessResolve() override {
        std::lock_guard lock(shared_->mutex);
        // Cancels a resolution that still waits. For one already answered there is no entry and
        // this does nothing.
        shared_->pendingResolutions.erase(id_);
    }

private:
    std::shared_ptr<InProcessServiceDiscovery::Shared> shared_;
    std::uint64_t id_;
};

}  // namespace

InProcessServiceDiscovery::InProcessServiceDiscovery() : shared_(std::make_shared<Shared>()) {}

InProcessServiceDiscovery::~InProcessServiceDiscovery() = default;

std::unique_ptr<ServiceBrowseSession> InProcessServiceDiscovery::browse(
    const std::string& type, ServiceBrowseHandlers handlers) {
    std::unique_lock lock(shared_->mutex);
    const std::uint64_t id = shared_->nextID++;
    // The handlers are copied, not moved, because the calls below still use the local ones.
    shared_->browses[id] = Shared::Browse{type, handlers};
    auto results = shared_->resultsFor(type);
    lock.unlock();
    // The order is setup, ready, then the first results, which are delivered even when empty. All
    // of it happens before the caller holds the session.
    if (handlers.onState) handlers.onState({ServiceBrowseState::Phase::setup, std::nullopt});
    if (handlers.onState) handlers.onState({ServiceBrowseState::Phase::ready, std::nullopt});
    if (handlers.onResults) handlers.onResults(results);
    return std::make_unique<InProcessBrowse>(shared_, id);
}

std::unique_ptr<ServicePublication> InProcessServiceDiscovery::publish(
    const ServiceRegistration& registration,
    std::function<void(const ServicePublicationState&)> onState) {
    std::unique_lock lock(shared_->mutex);
    const std::uint64_t id = shared_->nextID++;
    // Chosen under the same lock as the insertion below, so two publishers of one name cannot both
    // get it. The local copy stays valid after the delivery has released the lock.
    const std::string name = shared_->freeName(registration.name, registration.type, id);
    shared_->publications[id] = Shared::Publication{registration, name};
    shared_->deliverAll(lock);
    if (onState) {
        onState({name == registration.name ? ServicePublicationState::Phase::registered
                                           : ServicePublicationState::Phase::renamed,
                 name, std::nullopt});
    }
    // Moved only now, after its first call; the publication keeps it to report later renames.
    return std::make_unique<InProcessPublication>(shared_, id, std::move(onState));
}

std::unique_ptr<ServiceResolveSession> InProcessServiceDiscovery::resolve(
    const ServiceName& service, std::function<void(const ServiceResolutionResult&)> completion) {
    std::unique_lock lock(shared_->mutex);
    const std::uint64_t id = shared_->nextID++;
    auto answer = shared_->answerFor(service);
    if (!answer) {
        // The completion is kept until answerPendingResolutions() takes it or the returned session
        // is destroyed, whichever comes first.
        shared_->pendingResolutions[id] = Shared::PendingResolution{service, std::move(completion)};
        return std::make_unique<InProcessResolve>(shared_, id);
    }
    lock.unlock();
    if (completion) completion(*answer);
    return std::make_unique<InProcessResolve>(shared_, id);
}

void InProcessServiceDiscovery::setResolution(const ServiceName& service,
                                              std::optional<ServiceResolutionResult> answer) {
    std::lock_guard lock(shared_->mutex);
    // Affects later resolve() calls only; resolutions already waiting stay so until
    // answerPendingResolutions().
    shared_->resolutions[service] = std::move(answer);
}

void InProcessServiceDiscovery::answerPendingResolutions(const ServiceName& service,
                                                         const ServiceResolutionResult& answer) {
    std::unique_lock lock(shared_->mutex);
    std::vector<std::function<void(const ServiceResolutionResult&)>> completions;
    for (auto it = shared_->pendingResolutions.begin(); it != shared_->pendingResolutions.end();) {
        if (it->second.service == service) {
            // Entries leave the map before their completions run, so each is answered once, and a
            // completion that starts a new waiting resolution does not have it answered by this
            // call.
            completions.push_back(std::move(it->second.completion));
            it = shared_->pendingResolutions.erase(it);
        } else {
            ++it;
        }
    }
    lock.unlock();
    for (const auto& completion : completions) {
        if (completion) completion(answer);
    }
}

std::size_t InProcessServiceDiscovery::pendingResolutionCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->pendingResolutions.size();
}

void InProcessServiceDiscovery::addService(const ServiceBrowseResult& result) {
    std::unique_lock lock(shared_->mutex);
    auto& services = shared_->services;
    // The same service seen on two interface sets is kept as two results, so both parts must match
    // for a replacement.
    auto it = std::find_if(services.begin(), services.end(), [&](const auto& existing) {
        return existing.service == result.service && existing.interfaces == result.interfaces;
    });
    if (it != services.end()) {
        *it = result;
    } else {
        services.push_back(result);
    }
    shared_->deliverAll(lock);
}

void InProcessServiceDiscovery::removeService(const ServiceName& service) {
    std::unique_lock lock(shared_->mutex);
    std::erase_if(shared_->services,
                  [&](const auto& existing) { return existing.service == service; });
    shared_->deliverAll(lock);
}

void InProcessServiceDiscovery::setServices(std::vector<ServiceBrowseResult> results) {
    std::unique_lock lock(shared_->mutex);
    // Replaces only the hand-set services; publications live in their own map and stay visible.
    shared_->services = std::move(results);
    shared_->deliverAll(lock);
}

void InProcessServiceDiscovery::redeliver() {
    std::unique_lock lock(shared_->mutex);
    shared_->deliverAll(lock);
}

// Reaches the browsers that exist now, whatever their type. The state is not stored, so a later
// browse() still begins with setup and ready.
void InProcessServiceDiscovery::setBrowseState(const ServiceBrowseState& state) {
    std::unique_lock lock(shared_->mutex);
    std::vector<std::function<void(const ServiceBrowseState&)>> handlers;
    for (const auto& [id, browse] : shared_->browses) {
        if (browse.handlers.onState) handlers.push_back(browse.handlers.onState);
    }
    lock.unlock();
    for (const auto& handler : handlers) handler(state);
}

std::size_t InProcessServiceDiscovery::activeBrowseCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->browses.size();
}

std::vector<ServiceRegistration> InProcessServiceDiscovery::publishedServices() const {
    std::lock_guard lock(shared_->mutex);
    std::vector<ServiceRegistration> registrations;
    for (const auto& [id, publication] : shared_->publications) {
        ServiceRegistration registration = publication.registration;
        // Reports the name in use instead of the requested one, so a clash shows up here as "Box
        // #2".
        registration.name = publication.nameInUse;
        registrations.push_back(std::move(registration));
    }
    return registrations;
}

}  // namespace quorvel
