/*
 * Keeps secret items in a map keyed by service and account, and lets a test put failures in front
 * of it. Each store call first goes through injected(), which logs the operation and may answer
 * with a prepared status; only when it gives none does the call touch the map. put() and item()
 * reach the map directly and leave no trace in the call log.
 */
#include "hostkit/secrets/in_memory_secret_store.hpp"

namespace quorvel {

// Checks the item's failure first, then the operation's standing one, then its queue. A queued
// status is used up only when neither of the others applies; with two queued for read, the third
// read reaches the map.
std::optional<SecretStatus> InMemorySecretStore::injected(Operation operation,
                                                          const std::string& service,
                                                          const std::string& account) {
    // Logged before any failure is chosen, so a call that fails still appears in calls().
    calls_.push_back(operation);
    if (auto found = itemFailures_.find({service, account}); found != itemFailures_.end()) {
        return found->second;
    }
    if (auto found = permanentFailures_.find(operation); found != permanentFailures_.end()) {
        return found->second;
    }
    auto& queue = nextFailures_[operation];
    if (queue.empty()) return std::nullopt;
    SecretStatus status = queue.front();
    queue.pop_front();
    return status;
}

SecretReadResult InMemorySecretStore::read(const std::string& service, const std::string& account) {
    // A prepared success also ends the call here and yields success without bytes, the answer that
    // loadIdentity() reports as a keychain error.
    if (auto status = injected(Operation::read, service, account)) return {*status, std::nullopt};
    auto found = items_.find({service, account});
    if (found == items_.end()) return {secret_status::itemNotFound, std::nullopt};
    return {secret_status::success, SecretBytes(found->second.data)};
}

SecretStatus InMemorySecretStore::update(const std::string& service, const std::string& account,
                                         std::optional<ByteView> data) {
    if (auto status = injected(Operation::update, service, account)) return *status;
    auto found = items_.find({service, account});
    if (found == items_.end()) return secret_status::itemNotFound;
    if (data) found->second.data.assign(data->begin(), data->end());
    // Set even when no data came, so an item put in with the weaker setting can be seen to have
    // moved.
    found->second.restrictedAccessibility = true;
    return secret_status::success;
}

SecretStatus InMemorySecretStore::add(const std::string& service, const std::string& account,
                                      ByteView data) {
    if (auto status = injected(Operation::add, service, account)) return *status;
    // try_emplace leaves an item that is already there as it was, so a duplicate add does not
    // change its bytes.
    auto [position, inserted] =
        items_.try_emplace({service, account}, Item{Bytes(data.begin(), data.end()), true});
    return inserted ? secret_status::success : secret_status::duplicateItem;
}

SecretStatus InMemorySecretStore::remove(const std::string& service, const std::string& account) {
    if (auto status = injected(Operation::remove, service, account)) return *status;
    return items_.erase({service, account}) > 0 ? secret_status::success
                                                : secret_status::itemNotFound;
}

SecretStatus InMemorySecretStore::removeAll(const std::string& service) {
    if (auto status = injected(Operation::removeAll, service, {})) return *status;
    std::size_t removed = 0;
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->first.first == service) {
            it = items_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed > 0 ? secret_status::success : secret_status::itemNotFound;
}

void InMemorySecretStore::failNext(Operation operation, SecretStatus status) {
    nextFailures_[operation].push_back(status);
}

void InMemorySecretStore::failAlways(Operation operation, SecretStatus status) {
    permanentFailures_[operation] = status;
}

void InMemorySecretStore::failItem(const std::string& service, const std::string& account,
                                   SecretStatus status) {
    itemFailures_[{service, account}] = status;
}

// Drops queued failures as well as standing ones; the items and the call log stay.
void InMemorySecretStore::clearFailures() {
    itemFailures_.clear();
    nextFailures_.clear();
    permanentFailures_.clear();
}

void InMemorySecretStore::put(const std::string& service, const std::string& account, Bytes data,
                              bool restrictedAccessibility) {
    items_[{service, account}] = Item{std::move(data), restrictedAccessibility};
}

// The pointer leads into the map and holds until that item is erased; null when there is none.
const InMemorySecretStore::Item* InMemorySecretStore::item(const std::string& service,
                                                           const std::string& account) const {
    auto found = items_.find({service, account});
    return found == items_.end() ? nullptr : &found->second;
}

}  // namespace quorvel
