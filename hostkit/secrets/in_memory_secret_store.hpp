#pragma once

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/secrets/secret_store.hpp"

namespace quorvel {

// A secret store held in memory, for tests: it behaves like the real one and
// can replay any status a real store may return (locked, denied, missing
// service) for a chosen call. Not thread-safe; one test thread.
class InMemorySecretStore : public SecretStore {
public:
    enum class Operation { read, update, add, remove, removeAll };

    struct Item {
        Bytes data;
        // False for an item written earlier with a weaker accessibility.
        bool restrictedAccessibility = true;
    };

    SecretReadResult read(const std::string& service, const std::string& account) override;
    SecretStatus update(const std::string& service, const std::string& account,
                        std::optional<ByteView> data) override;
    SecretStatus add(const std::string& service, const std::string& account,
                     ByteView data) override;
    SecretStatus remove(const std::string& service, const std::string& account) override;
    SecretStatus removeAll(const std::string& service) override;

    // The next call of `operation` returns `status` and changes nothing; calls
    // queue up in order.
    void failNext(Operation operation, SecretStatus status);
    // Every call of `operation` returns `status` until cleared.
    void failAlways(Operation operation, SecretStatus status);
    // Every call that names this one item returns `status` until cleared.
    void failItem(const std::string& service, const std::string& account, SecretStatus status);
    void clearFailures();

    // Direct access, bypassing the failures.
    void put(const std::string& service, const std::string& account, Bytes data,
             bool restrictedAccessibility = true);
    const Item* item(const std::string& service, const std::string& account) const;
    std::size_t itemCount() const { return items_.size(); }
    // Every call made, in order, for tests of the call sequence.
    const std::vector<Operation>& calls() const { return calls_; }

private:
    std::optional<SecretStatus> injected(Operation operation, const std::string& service,
                                         const std::string& account);

    std::map<std::pair<std::string, std::string>, Item> items_;
    std::map<Operation, std::deque<SecretStatus>> nextFailures_;
    std::map<Operation, SecretStatus> permanentFailures_;
    std::map<std::pair<std::string, std::string>, SecretStatus> itemFailures_;
    std::vector<Operation> calls_;
};

}  // namespace quorvel
