/*
 * Connects service browsing, publishing and resolving to the Avahi daemon through one shared
 * engine, which runs Avahi's threaded event loop and a single client. Sessions register with the
 * engine under the poll lock, and their handlers are called with that lock held, on the loop's
 * thread or inside the caller's own call. When the client runs, the engine attaches browses and
 * publications. When it fails, the engine detaches them, fails open resolutions and schedules a
 * new client; freeing the old one frees its Avahi objects. Sessions share ownership of the engine,
 * so it outlives them.
 */
#include "hostkit/discovery/avahi_service_discovery.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "hostkit/discovery/linux_network_interface_catalog.hpp"

namespace quorvel {
namespace {

// Renaming after a collision goes "name", "name #2", "name #3", ...; a
// daemon that collides forever must not keep us spinning.
constexpr int kMaximumRenames = 32;

// Builds an Avahi string list for the length of a scope. No record and an empty record both give a
// null list.
struct StringList {
    AvahiStringList* list = nullptr;
    explicit StringList(const std::optional<TxtRecord>& record) {
        if (!record) return;
        for (const auto& [key, value] : *record) {
            // The call returns the new head of the list, so the result must replace the old
            // pointer. The length is passed because a value may hold zero bytes.
            list = avahi_string_list_add_pair_arbitrary(
                list, key.c_str(), reinterpret_cast<const std::uint8_t*>(value.data()),
                value.size());
        }
    }
    ~StringList() { avahi_string_list_free(list); }
    StringList(const StringList&) = delete;
    StringList& operator=(const StringList&) = delete;
};

// Turns Avahi's list into keys and values, skipping an item that cannot be split. The items "a=1"
// and "b" give "a" with "1" and "b" with an empty value, since a key without "=" comes back with a
// null value.
TxtRecord readTxt(AvahiStringList* txt) {
    TxtRecord record;
    for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        std::size_t size = 0;
        if (avahi_string_list_get_pair(item, &key, &value, &size) != 0) continue;
        // A repeated key keeps its first value (RFC 6763, 6.4).
        record.emplace(key, value != nullptr ? std::string(value, size) : std::string());
        // Both strings are fresh allocations made for this item, so they are freed even when
        // emplace drops a repeated key.
        avahi_free(key);
        avahi_free(value);
    }
    return record;
}

// An Avahi error as a failure: the generic text naming Avahi's error number;
// Avahi's own (English) words only for the log.
Failure avahiFailure(int error) {
    return Failure::make("AvahiError", error, {}, avahi_strerror(error));
}

}  // namespace

// Named here because Engine keeps sets of pointers to the three session types, while their bodies
// need Engine to be complete. The add methods are therefore defined after all of them.
class AvahiBrowse;

class AvahiPublish;

class AvahiResolve;

// Owns the event loop and the client and knows the live sessions. The client pointer, the running
// flag and the session sets are guarded by the poll lock once the loop runs.
class AvahiServiceDiscovery::Engine {
public:
    Engine() {
        poll_ = avahi_threaded_poll_new();
        if (poll_ == nullptr) throw std::runtime_error("Avahi: cannot create its event loop");
        int error = 0;
        // With NO_FAIL the client is created even when the daemon is absent, and waits for it. The
        // first callback may run inside this call, before client_ is assigned here, which is why
        // handleClientState sets it too.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                   &Engine::clientCallback, this, &error);
        if (client_ == nullptr) {
            avahi_threaded_poll_free(poll_);
            throw std::runtime_error(std::string("Avahi: ") + avahi_strerror(error));
        }
        // Set before the loop starts, so that the first callback on the loop's thread is already
        // recorded.
        started_ = true;
        if (avahi_threaded_poll_start(poll_) < 0) {
            // A constructor that throws runs no destructor, so both objects are freed here, the
            // client before the poll it depends on.
            avahi_client_free(client_);
            avahi_threaded_poll_free(poll_);
            throw std::runtime_error("Avahi: cannot start its event loop");
        }
    }

    ~Engine() {
        // Stopping first ends the loop's thread, so no callback can run while the client is freed.
        // The poll goes last because the client still uses it.
        avahi_threaded_poll_stop(poll_);
        if (client_ != nullptr) avahi_client_free(client_);
        avahi_threaded_poll_free(poll_);
    }

    // Holds the poll's lock unless we already run on the poll thread, where
    // every callback already holds it.
    class Lock {
    public:
        explicit Lock(Engine& engine)
            : engine_(engine), locked_(std::this_thread::get_id() != engine.pollThread_.load()) {
            if (locked_) avahi_threaded_poll_lock(engine_.poll_);
        }
        ~Lock() {
            if (locked_) avahi_threaded_poll_unlock(engine_.poll_);
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        Engine& engine_;
        // The choice made at construction, kept so that the destructor unlocks exactly when the
        // constructor locked.
        bool locked_;
    };

    // Ignored until started_ is set, because the client's first callback can run on the
    // constructing thread.
    void notePollThread() {
        if (started_) pollThread_.store(std::this_thread::get_id());
    }

    // The client is replaced after a failure, so use this under the poll lock and do not keep the
    // pointer.
    AvahiClient* client() const { return client_; }
    bool isRunning() const { return running_; }
    Failure lastError() const {
        return avahiFailure(client_ != nullptr ? avahi_client_errno(client_)
                                               : AVAHI_ERR_INVALID_OBJECT);
    }
    const NetworkInterfaceCatalog& catalog() const { return catalog_; }

    void add(AvahiBrowse* browse);
    void remove(AvahiBrowse* browse) { browses_.erase(browse); }
    void add(AvahiPublish* publication);
    void remove(AvahiPublish* publication) { publications_.erase(publication); }
    void add(AvahiResolve* resolution);
    void remove(AvahiResolve* resolution) { resolutions_.erase(resolution); }
    // The interfaces on which a running browse has seen the service.
    std::set<AvahiIfIndex> interfacesSeen(const ServiceName& service) const;
    const AvahiPoll* pollApi() const { return avahi_threaded_poll_get(poll_); }

private:
    static void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata);
    static void reconnectCallback(AvahiTimeout* timeout, void* userdata);
    void handleClientState(AvahiClient* client, AvahiClientState state);
    void abandonResolutions(const Failure& failure);

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    bool running_ = false;
    bool started_ = false;
    // Atomic because Lock reads it before it holds the poll lock.
    std::atomic<std::thread::id> pollThread_{};
    // The sets do not own the sessions: callers do, and a session's destructor takes it out of its
    // set under the lock.
    std::set<AvahiBrowse*> browses_;
    std::set<AvahiPublish*> publications_;
    std::set<AvahiResolve*> resolutions_;
    LinuxNetworkInterfaceCatalog catalog_;
};

using Engine = AvahiServiceDiscovery::Engine;

// Lists the services of one type. A sighting, told apart by name, type, domain, interface and
// protocol, has an entry with its own resolver for the TXT values. A change merges the settled
// entries into a fresh full list for the handler, not a difference.
class AvahiBrowse final : public ServiceBrowseSession {
public:
    AvahiBrowse(std::shared_ptr<Engine> engine, std::string type, ServiceBrowseHandlers handlers)
        : engine_(std::move(engine)), type_(std::move(type)), handlers_(std::move(handlers)) {}

    ~AvahiBrowse() override {
        // The lock is a local, so it is released before the member engine_ is destroyed. The last
        // session may take the engine with it, and that must not happen under the engine's own
        // lock.
        Engine::Lock lock(*engine_);
        engine_->remove(this);
        // Frees Avahi's objects but sends no empty list to the handler of a session that is going
        // away.
        detach(true, false);
    }

    // Called under the poll lock.
    void attach() {
        // The client can report running more than once, for example after the host name was
        // registered anew; a browser that still exists is kept.
        if (browser_ != nullptr) return;
        browser_ = avahi_service_browser_new(
            engine_->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(), nullptr,
            static_cast<AvahiLookupFlags>(0), &AvahiBrowse::browserCallback, this);
        if (browser_ == nullptr) {
            report({ServiceBrowseState::Phase::failed, engine_->lastError()});
            return;
        }
        report({ServiceBrowseState::Phase::ready, std::nullopt});
    }

    // Called under the poll lock. After a client failure the objects are
    // owned by the dead client and freed with it, not by us.
    void detach(bool freeObjects, bool reportEmpty = true) {
        if (freeObjects) {
            for (auto& [key, entry] : entries_) {
                if (entry.resolver != nullptr) avahi_service_resolver_free(entry.resolver);
            }
            if (browser_ != nullptr) avahi_service_browser_free(browser_);
        }
        // Read before the clear, so that an empty list goes out only when there were entries to
        // lose.
        const bool hadResults = !entries_.empty();
        entries_.clear();
        browser_ = nullptr;
        if (hadResults && reportEmpty) publishResults();
    }

    void report(const ServiceBrowseState& state) {
        if (handlers_.onState) handlers_.onState(state);
    }

    // Called under the poll lock.
    void addInterfacesOf(const ServiceName& service, std::set<AvahiIfIndex>& interfaces) const {
        // An empty domain in the request matches any domain. Entries still waiting for their TXT
        // values count too, and the set folds the IPv4 and IPv6 sightings on one interface into
        // one index.
        for (const auto& [key, entry] : entries_) {
            const auto& [name, type, domain, interface, protocol] = key;
            if (name == service.name && type == service.type &&
                (service.domain.empty() || domain == service.domain)) {
                interfaces.insert(interface);
            }
        }
    }

private:
    using Key = std::tuple<std::string, std::string, std::string, AvahiIfIndex, AvahiProtocol>;
    // One sighting. Its address is the resolver's user data, so it must stay in place while the
    // resolver lives; a std::map node does not move when other entries come and go.
    struct Entry {
        // The resolver's callback receives only the entry and finds its browse through this.
        AvahiBrowse* owner = nullptr;
        Key key;
        AvahiServiceResolver* resolver = nullptr;
        // True once the resolver has answered or could not be made; until then the entry is left
        // out of the results.
        bool settled = false;
        std::optional<TxtRecord> txt;
    };

    static void browserCallback(AvahiServiceBrowser*, AvahiIfIndex interface,
                                AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                                const char* type, const char* domain, AvahiLookupResultFlags,
                                void* userdata) {
        auto* self = static_cast<AvahiBrowse*>(userdata);
        self->engine_->notePollThread();
        switch (event) {
            case AVAHI_BROWSER_NEW: {
                Key key{name, type, domain, interface, protocol};
                auto [it, inserted] = self->entries_.try_emplace(key);
                // A repeated sighting keeps its entry: a second resolver would overwrite the
                // pointer to the first, which could then no longer be freed.
                if (!inserted) return;
                Entry& entry = it->second;
                entry.owner = self;
                entry.key = key;
                // Kept open for as long as the service is listed, so a TXT
                // change arrives as another "found".
                entry.resolver = avahi_service_resolver_new(
                    self->engine_->client(), interface, protocol, name, type, domain,
                    AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0),
                    &AvahiBrowse::resolverCallback, &entry);
                // No callback will come for this entry, so it is settled now and listed without
                // TXT values.
                if (entry.resolver == nullptr) {
                    entry.settled = true;
                    self->publishResults();
                }
                return;
            }
            case AVAHI_BROWSER_REMOVE: {
                auto it = self->entries_.find(Key{name, type, domain, interface, protocol});
                if (it == self->entries_.end()) return;
                // The resolver goes before the entry, because its callback would otherwise be left
                // with a pointer to an erased one.
                if (it->second.resolver != nullptr)
                    avahi_service_resolver_free(it->second.resolver);
                self->entries_.erase(it);
                self->publishResults();
                return;
            }
            case AVAHI_BROWSER_FAILURE:
                self->report({ServiceBrowseState::Phase::failed, self->engine_->lastError()});
                return;
            // These only tell how far the search has come; results are published as sightings
            // settle, so there is nothing to add.
            case AVAHI_BROWSER_ALL_FOR_NOW:
            case AVAHI_BROWSER_CACHE_EXHAUSTED:
                return;
        }
    }

    static void resolverCallback(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                                 AvahiResolverEvent event, const char*, const char*, const char*,
                                 const char*, const AvahiAddress*, std::uint16_t,
                                 AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
        auto* entry = static_cast<Entry*>(userdata);
        AvahiBrowse* self = entry->owner;
        self->engine_->notePollThread();
        if (event == AVAHI_RESOLVER_FOUND) {
            entry->txt = readTxt(txt);
        } else {
            // Unresolvable: still listed, without TXT values.
            avahi_service_resolver_free(resolver);
            // Cleared so that neither the remove event nor detach frees the resolver a second
            // time.
            entry->resolver = nullptr;
        }
        entry->settled = true;
        self->publishResults();
    }

    // One result per service and interface; the IPv4 and IPv6 sightings on
    // one interface are the same interface.
    void publishResults() {
        using ResultKey = std::tuple<std::string, std::string, std::string, AvahiIfIndex>;
        // A service seen on interface 2 over IPv4 and IPv6 and on interface 3 over IPv4 has three
        // entries and gives two results, because this key leaves the protocol out.
        std::map<ResultKey, ServiceBrowseResult> merged;
        for (const auto& [key, entry] : entries_) {
            if (!entry.settled) continue;
            const auto& [name, type, domain, interface, protocol] = key;
            ResultKey resultKey{name, type, domain, interface};
            auto [it, inserted] = merged.try_emplace(resultKey);
            ServiceBrowseResult& result = it->second;
            if (inserted) {
                result.service = ServiceName{name, type, domain};
                const auto index = static_cast<std::uint32_t>(interface);
                // An index the catalog does not know still gives a result: index 7 becomes an
                // interface named "if7" of type other.
                if (auto found = engine_->catalog().interfaceForIndex(index)) {
                    result.interfaces.push_back(*found);
                } else {
                    result.interfaces.push_back(NetworkInterface{
                        "if" + std::to_string(index), index, NetworkInterfaceType::other});
                }
            }
            // The first settled sighting with TXT values supplies them; a later one only fills a
            // gap.
            if (!result.txtRecord && entry.txt) result.txtRecord = entry.txt;
        }
        std::vector<ServiceBrowseResult> results;
        results.reserve(merged.size());
        for (auto& [key, result] : merged) results.push_back(std::move(result));
        if (handlers_.onResults) handlers_.onResults(results);
    }

    std::shared_ptr<Engine> engine_;
    std::string type_;
    ServiceBrowseHandlers handlers_;
    AvahiServiceBrowser* browser_ = nullptr;
    std::map<Key, Entry> entries_;
};

// Keeps one registration published through one entry group. The group is emptied and filled again
// when the name, type or port changes, when the name collides, or when the host name is registered
// anew; a change of TXT values alone is first tried in place.
class AvahiPublish final : public ServicePublication {
public:
    AvahiPublish(std::shared_ptr<Engine> engine, ServiceRegistration registration,
                 std::function<void(const ServicePublicationState&)> onState)
        : engine_(std::move(engine)),
          registration_(std::move(registration)),
          currentName_(registration_.name),
          onState_(std::move(onState)) {}

    ~AvahiPublish() override {
        Engine::Lock lock(*engine_);
        engine_->remove(this);
        // Freeing the group withdraws the service. After a client failure group_ is null and
        // nothing is left to free here.
        if (group_ != nullptr) avahi_entry_group_free(group_);
    }

    void update(const ServiceRegistration& registration) override {
        Engine::Lock lock(*engine_);
        // Must be compared before registration_ is overwritten. It looks at the wanted name, not
        // the current one, so a service running as "name #2" that only gets new TXT values keeps
        // that name.
        const bool sameService = registration.name == registration_.name &&
                                 registration.type == registration_.type &&
                                 registration.port == registration_.port;
        registration_ = registration;
        // Without a group there is nothing to change yet; attach will publish the registration
        // just stored.
        if (group_ == nullptr) return;
        if (sameService) {
            StringList txt(registration_.txtRecord);
            if (avahi_entry_group_update_service_txt_strlst(
                    group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
                    currentName_.c_str(), registration_.type.c_str(), nullptr, txt.list) >= 0) {
                return;
            }
        }
        // Also reached when the update in place fails. Publishing starts over from the wanted
        // name, so a name taken after an earlier collision is given up.
        currentName_ = registration_.name;
        renamed_ = false;
        avahi_entry_group_reset(group_);
        addAndCommit(0);
    }

    // Called under the poll lock.
    void attach() {
        if (group_ != nullptr) return;
        group_ = avahi_entry_group_new(engine_->client(), &AvahiPublish::groupCallback, this);
        if (group_ == nullptr) {
            report({ServicePublicationState::Phase::failed, {}, engine_->lastError()});
            return;
        }
        addAndCommit(0);
    }

    // Called under the poll lock; `freeGroup` false after a client failure,
    // whose teardown frees the group.
    void detach(bool freeGroup) {
        if (freeGroup && group_ != nullptr) avahi_entry_group_free(group_);
        group_ = nullptr;
    }

    // The host name changed under us: the daemon re-registers nothing itself.
    void resetForReregistration() {
        if (group_ != nullptr) avahi_entry_group_reset(group_);
    }
    void reregister() {
        // A group just filled by attach is not empty and is left alone; one emptied by a reset is
        // filled again here.
        if (group_ != nullptr && avahi_entry_group_is_empty(group_)) addAndCommit(0);
    }

private:
    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<AvahiPublish*>(userdata);
        self->engine_->notePollThread();
        if (self->group_ == nullptr) self->group_ = group;  // first call comes from inside new()
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                self->report({self->renamed_ ? ServicePublicationState::Phase::renamed
                                             : ServicePublicationState::Phase::registered,
                              self->currentName_, std::nullopt});
                return;
            case AVAHI_ENTRY_GROUP_COLLISION:
                self->rename();
                // Starts at 1 to count the rename just made.
                self->addAndCommit(1);
                return;
            case AVAHI_ENTRY_GROUP_FAILURE:
                self->report(
                    {ServicePublicationState::Phase::failed, {}, self->engine_->lastError()});
                return;
            case AVAHI_ENTRY_GROUP_UNCOMMITED:
            case AVAHI_ENTRY_GROUP_REGISTERING:
                return;
        }
    }

    // The next name is derived from the current one, so repeated calls walk on from "name #2" to
    // "name #3". If no alternative can be made, the name stays as it is. The reset drops what was
    // added under the old name before the new one goes in.
    void rename() {
        char* alternative = avahi_alternative_service_name(currentName_.c_str());
        if (alternative != nullptr) {
            currentName_ = alternative;
            avahi_free(alternative);
        }
        renamed_ = true;
        avahi_entry_group_reset(group_);
    }

    // Adds the service and commits the group, moving to another name on a collision that shows at
    // once. `renames` counts those already made: from 0, at most 33 names are tried, the first one
    // and 32 alternatives. Success is not reported here; that comes with the group's established
    // state.
    void addAndCommit(int renames) {
        StringList txt(registration_.txtRecord);
        for (; renames <= kMaximumRenames; ++renames) {
            const int result = avahi_entry_group_add_service_strlst(
                group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
                currentName_.c_str(), registration_.type.c_str(), nullptr, nullptr,
                registration_.port, txt.list);
            if (result == AVAHI_ERR_COLLISION) {
                rename();
                continue;
            }
            if (result < 0) {
                report({ServicePublicationState::Phase::failed, {}, avahiFailure(result)});
                return;
            }
            const int committed = avahi_entry_group_commit(group_);
            if (committed < 0) {
                report({ServicePublicationState::Phase::failed, {}, avahiFailure(committed)});
            }
            return;
        }
        report({ServicePublicationState::Phase::failed, {}, avahiFailure(AVAHI_ERR_COLLISION)});
    }

    void report(const ServicePublicationState& state) {
        if (onState_) onState_(state);
    }

    std::shared_ptr<Engine> engine_;
    ServiceRegistration registration_;
    // The name in use, which differs from the registration's after a collision.
    std::string currentName_;
    // Decides whether an established group is reported as renamed or registered. It survives a
    // reconnect, as currentName_ does, and is cleared when update starts over.
    bool renamed_ = false;
    std::function<void(const ServicePublicationState&)> onState_;
    AvahiEntryGroup* group_ = nullptr;
};

// The numeric text of an address as getnameinfo() writes it: an IPv6 address
// with a scope keeps the zone, named after the interface it was seen on.
std::optional<std::string> numericHost(const AvahiAddress& address, AvahiIfIndex interface) {
    // Zeroed, so the port and the scope are 0 unless they are set below.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.proto == AVAHI_PROTO_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        // Avahi holds the address in network byte order, which is what the socket structure wants,
        // so it is copied unchanged.
        v4->sin_addr.s_addr = address.data.ipv4.address;
        length = sizeof(sockaddr_in);
    } else if (address.proto == AVAHI_PROTO_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        std::memcpy(&v6->sin6_addr, address.data.ipv6.address, sizeof v6->sin6_addr);
        // A link-local address means nothing without its interface: fe80::1 seen on index 2, named
        // eth0, becomes "fe80::1%eth0". An unspecified interface is negative and sets no scope.
        if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr) && interface > 0) {
            v6->sin6_scope_id = static_cast<std::uint32_t>(interface);
        }
        length = sizeof(sockaddr_in6);
    } else {
        return std::nullopt;
    }
    char buffer[1025] = {};
    // With NI_NUMERICHOST the address is only formatted, so no name lookup holds up the poll
    // thread.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&storage), length, buffer, sizeof buffer,
                      nullptr, 0, NI_NUMERICHOST) != 0) {
        return std::nullopt;
    }
    return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

// One resolution: an IPv4 and an IPv6 resolver on every interface where the
// service was seen (any interface when no browse saw it). It reports once,
// when every resolver has answered; an address family that never answers
// holds back the others only for a short while after the first address.
class AvahiResolve final : public ServiceResolveSession {
public:
    // Counted from the first answer that finds the service. If IPv4 answers at 0 ms and IPv6, the
    // only other resolver, at 300 ms, the result goes out at 300 ms; if IPv6 stays silent, at
    // about 1000 ms.
    static constexpr unsigned kSettleMilliseconds = 1000;

    AvahiResolve(std::shared_ptr<Engine> engine, ServiceName service,
                 std::function<void(const ServiceResolutionResult&)> completion)
        : engine_(std::move(engine)),
          service_(std::move(service)),
          completion_(std::move(completion)) {}

    ~AvahiResolve() override {
        Engine::Lock lock(*engine_);
        engine_->remove(this);
        // Destroying the session cancels it: the completion is dropped without being called.
        completion_ = nullptr;
        release(true);
    }

    // Called under the poll lock.
    void begin(bool running) {
        // The completion then runs inside resolve(), before the caller holds the session.
        if (!running) return finish(avahiFailure(AVAHI_ERR_NO_DAEMON));
        std::set<AvahiIfIndex> interfaces = engine_->interfacesSeen(service_);
        // Two interfaces seen give four resolvers, one for each address family on each; with none
        // seen, two resolvers cover any interface.
        if (interfaces.empty()) interfaces.insert(AVAHI_IF_UNSPEC);
        const char* domain = service_.domain.empty() ? nullptr : service_.domain.c_str();
        for (AvahiIfIndex interface : interfaces) {
            for (AvahiProtocol family : {AVAHI_PROTO_INET, AVAHI_PROTO_INET6}) {
                // The protocol used for asking is left open, while `family` picks the kind of
                // address wanted. TXT values are not requested because the callback ignores them.
                AvahiServiceResolver* resolver = avahi_service_resolver_new(
                    engine_->client(), interface, AVAHI_PROTO_UNSPEC, service_.name.c_str(),
                    service_.type.c_str(), domain, family, AVAHI_LOOKUP_NO_TXT,
                    &AvahiResolve::resolverCallback, this);
                if (resolver != nullptr) resolvers_.insert(resolver);
            }
        }
        // One working resolver is enough to go on, so it fails here only when none could be made.
        if (resolvers_.empty()) finish(engine_->lastError());
    }

    // Called under the poll lock when the daemon went away; its objects die
    // with the client.
    void abandon(const Failure& failure) {
        release(false);
        finish(failure);
    }

private:
    static void resolverCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                                 AvahiProtocol, AvahiResolverEvent event, const char*, const char*,
                                 const char*, const char* hostName, const AvahiAddress* address,
                                 std::uint16_t port, AvahiStringList*, AvahiLookupResultFlags,
                                 void* userdata) {
        auto* self = static_cast<AvahiResolve*>(userdata);
        self->engine_->notePollThread();
        if (event == AVAHI_RESOLVER_FOUND) {
            // The host name and port come from the first answer; later answers only add addresses.
            if (!self->found_) {
                self->found_ = true;
                self->resolution_.hostName = hostName != nullptr ? hostName : "";
                self->resolution_.port = port;
            }
            if (address != nullptr) {
                if (auto text = numericHost(*address, interface)) {
                    auto& list = self->resolution_.addresses;
                    // The same address can arrive through more than one resolver. The list keeps
                    // the order of arrival.
                    if (std::find(list.begin(), list.end(), *text) == list.end()) {
                        list.push_back(std::move(*text));
                    }
                }
            }
            self->armSettleTimer();
        } else {
            // Kept aside and reported only if no resolver finds the service.
            self->lastFailure_ = self->engine_->lastError();
        }
        // A resolver gives one answer and is then dropped. It leaves the set as it is freed, so
        // that release does not free it again.
        self->resolvers_.erase(resolver);
        avahi_service_resolver_free(resolver);
        if (self->resolvers_.empty()) self->complete();
    }

    static void settleCallback(AvahiTimeout*, void* userdata) {
        auto* self = static_cast<AvahiResolve*>(userdata);
        self->engine_->notePollThread();
        self->complete();
    }

    void armSettleTimer() {
        // Only the first find starts the timer; later ones do not push the deadline back.
        if (settle_ != nullptr) return;
        timeval when{};
        avahi_elapse_time(&when, kSettleMilliseconds, 0);
        settle_ = engine_->pollApi()->timeout_new(engine_->pollApi(), &when,
                                                  &AvahiResolve::settleCallback, this);
    }

    void complete() {
        // The remaining resolvers and the timer are stopped before the completion runs, because no
        // callback may reach this session after it has reported.
        release(true);
        if (found_) return finish(resolution_);
        finish(lastFailure_.value_or(avahiFailure(AVAHI_ERR_TIMEOUT)));
    }

    void release(bool freeResolvers) {
        if (freeResolvers) {
            for (auto* resolver : resolvers_) avahi_service_resolver_free(resolver);
        }
        resolvers_.clear();
        // The timer belongs to the poll, not to the client, so it is freed even when the resolvers
        // are left to the dying client.
        if (settle_ != nullptr) engine_->pollApi()->timeout_free(settle_);
        settle_ = nullptr;
    }

    void finish(const ServiceResolutionResult& result) {
        // Moved to a local so that it runs at most once and stays alive even if it destroys this
        // session; no member is touched after the call. A finished resolution stays registered
        // until it is destroyed, and a later abandon then finds no completion to call.
        auto completion = std::move(completion_);
        completion_ = nullptr;
        if (completion) completion(result);
    }

    std::shared_ptr<Engine> engine_;
    ServiceName service_;
    std::function<void(const ServiceResolutionResult&)> completion_;
    std::set<AvahiServiceResolver*> resolvers_;
    AvahiTimeout* settle_ = nullptr;
    bool found_ = false;
    ServiceResolution resolution_;
    std::optional<Failure> lastFailure_;
};

void Engine::add(AvahiResolve* resolution) {
    // Registered before it begins, so that a client failure at any later point reaches it through
    // abandonResolutions.
    resolutions_.insert(resolution);
    resolution->begin(running_);
}

std::set<AvahiIfIndex> Engine::interfacesSeen(const ServiceName& service) const {
    std::set<AvahiIfIndex> interfaces;
    // Combines the sightings of every live browse, so a service listed by any of them is resolved
    // on the interfaces where it was seen.
    for (const auto* browse : browses_) browse->addInterfacesOf(service, interfaces);
    return interfaces;
}

void Engine::add(AvahiBrowse* browse) {
    browses_.insert(browse);
    if (running_) {
        browse->attach();
    } else {
        // Reported inside browse() itself. The browse stays in the set and is attached when the
        // client starts running.
        browse->report({ServiceBrowseState::Phase::waiting, avahiFailure(AVAHI_ERR_NO_DAEMON)});
    }
}

void Engine::add(AvahiPublish* publication) {
    publications_.insert(publication);
    // Without a running client the publication waits in the set and reports nothing yet.
    if (running_) publication->attach();
}

void Engine::clientCallback(AvahiClient* client, AvahiClientState state, void* userdata) {
    auto* self = static_cast<Engine*>(userdata);
    self->notePollThread();
    self->handleClientState(client, state);
}

void Engine::handleClientState(AvahiClient* client, AvahiClientState state) {
    if (client_ == nullptr) client_ = client;  // the first call comes from inside new()
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            running_ = true;
            for (auto* browse : browses_) browse->attach();
            for (auto* publication : publications_) {
                publication->attach();
                publication->reregister();
            }
            return;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The groups are emptied while the host name is unsettled; the next running state
            // fills them again through reregister.
            for (auto* publication : publications_) publication->resetForReregistration();
            return;
        case AVAHI_CLIENT_CONNECTING:
            // Cleared before the resolutions are abandoned, so that one started from a completion
            // fails at once instead of asking an absent daemon.
            running_ = false;
            abandonResolutions(avahiFailure(AVAHI_ERR_NO_DAEMON));
            for (auto* browse : browses_) {
                browse->report(
                    {ServiceBrowseState::Phase::waiting, avahiFailure(AVAHI_ERR_NO_DAEMON)});
            }
            return;
        case AVAHI_CLIENT_FAILURE: {
            running_ = false;
            // Read once, while the failed client still holds its error, and shared by the reports
            // below.
            const Failure error = lastError();
            abandonResolutions(error);
            for (auto* browse : browses_) {
                browse->detach(false);
                browse->report({ServiceBrowseState::Phase::waiting, error});
            }
            for (auto* publication : publications_) publication->detach(false);
            // The client cannot be freed from inside its own callback.
            const AvahiPoll* api = avahi_threaded_poll_get(poll_);
            // A time of zero has already passed, so the timer fires on the loop's next pass, after
            // this callback has returned.
            struct timeval now {};
            api->timeout_new(api, &now, &Engine::reconnectCallback, this);
            return;
        }
    }
}

// A resolution reports once: those in flight when the daemon goes fail now
// rather than wait for a daemon that may never come back.
void Engine::abandonResolutions(const Failure& failure) {
    // Moved to a local set, so that a completion which ends its own session or starts a new one
    // changes resolutions_ and not the set being walked.
    auto resolutions = std::move(resolutions_);
    resolutions_.clear();
    for (auto* resolution : resolutions) resolution->abandon(failure);
}

void Engine::reconnectCallback(AvahiTimeout* timeout, void* userdata) {
    auto* self = static_cast<Engine*>(userdata);
    self->notePollThread();
    const AvahiPoll* api = avahi_threaded_poll_get(self->poll_);
    // The timer fires once and is created anew for each failure, so it is freed here.
    api->timeout_free(timeout);
    // This also frees the browsers, resolvers and groups that detach and abandon left to the old
    // client.
    if (self->client_ != nullptr) avahi_client_free(self->client_);
    // Must be null before the new client is made: its first callback can run inside
    // avahi_client_new, and handleClientState stores the client only when none is set.
    self->client_ = nullptr;
    int error = 0;
    self->client_ =
        avahi_client_new(api, AVAHI_CLIENT_NO_FAIL, &Engine::clientCallback, self, &error);
}

// Sessions take their own share of the engine, so they keep working after this object is gone.
AvahiServiceDiscovery::AvahiServiceDiscovery() : engine_(std::make_shared<Engine>()) {}

AvahiServiceDiscovery::~AvahiServiceDiscovery() = default;

std::unique_ptr<ServiceBrowseSession> AvahiServiceDiscovery::browse(
    const std::string& type, ServiceBrowseHandlers handlers) {
    // Declared before the lock, so that if add throws, the lock is released before the session's
    // destructor takes it again. The same order holds in publish and resolve.
    auto session = std::make_unique<AvahiBrowse>(engine_, type, std::move(handlers));
    Engine::Lock lock(*engine_);
    engine_->add(session.get());
    return session;
}

std::unique_ptr<ServicePublication> AvahiServiceDiscovery::publish(
    const ServiceRegistration& registration,
    std::function<void(const ServicePublicationState&)> onState) {
    auto publication = std::make_unique<AvahiPublish>(engine_, registration, std::move(onState));
    Engine::Lock lock(*engine_);
    engine_->add(publication.get());
    return publication;
}

std::unique_ptr<ServiceResolveSession> AvahiServiceDiscovery::resolve(
    const ServiceName& service, std::function<void(const ServiceResolutionResult&)> completion) {
    auto resolution = std::make_unique<AvahiResolve>(engine_, service, std::move(completion));
    Engine::Lock lock(*engine_);
    engine_->add(resolution.get());
    return resolution;
}

}  // namespace quorvel
