#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pairing/trusted_peer_record.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "hostkit/secrets/secret_store.hpp"

namespace quorvel {

enum class TrustedPeerVerification { firstTrust, existingTrust };
QUORVEL_ENUM_NAMES(TrustedPeerVerification, "firstTrust", "existingTrust");

enum class TrustedPeerStoreErrorCase { keychain, keyChanged, invalidStoredRecord };

// A failure of the trusted peer store, with the text shown to the user.
class TrustedPeerStoreError : public std::exception {
public:
    static TrustedPeerStoreError keychain(SecretStatus status) {
        return TrustedPeerStoreError(TrustedPeerStoreErrorCase::keychain, status);
    }
    static TrustedPeerStoreError keyChanged() {
        return TrustedPeerStoreError(TrustedPeerStoreErrorCase::keyChanged, 0);
    }
    static TrustedPeerStoreError invalidStoredRecord() {
        return TrustedPeerStoreError(TrustedPeerStoreErrorCase::invalidStoredRecord, 0);
    }

    TrustedPeerStoreErrorCase errorCase() const { return case_; }
    SecretStatus status() const { return status_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const TrustedPeerStoreError& other) const {
        return case_ == other.case_ &&
               (case_ != TrustedPeerStoreErrorCase::keychain || status_ == other.status_);
    }

private:
    TrustedPeerStoreError(TrustedPeerStoreErrorCase c, SecretStatus status);
    TrustedPeerStoreErrorCase case_;
    SecretStatus status_;
    std::string description_;
};

// An index entry whose record cannot be used (missing, unreadable, a
// duplicate identity, an empty key). `account` is the record item's account;
// `remove(deviceID)` clears the entry and its item.
struct DamagedTrustedPeerEntry {
    DeviceID deviceID;
    std::string account;

    bool operator==(const DamagedTrustedPeerEntry&) const = default;
};

// Every readable record in display order (latest verification first, then by
// name as a file browser sorts), and the damaged entries in index order.
struct TrustedPeerListing {
    std::vector<TrustedPeerRecord> records;
    std::vector<DamagedTrustedPeerEntry> damaged;
};

// Remembers every receiver the host has paired with: one secret item per
// receiver (account: its identifier's upper-case text; data: the record's
// JSON) plus one index item listing them in the order they were added. No
// cache: every call goes to the secret store. Called on the main actor.
class TrustedPeerStore {
public:
    static constexpr std::string_view kService = "app.quorvel.host.trusted-peers";
    static constexpr std::string_view kIndexServiceSuffix = ".index";
    static constexpr std::string_view kIndexAccount = "trusted-peer-index-v1";

    explicit TrustedPeerStore(SecretStore& store, std::string service = std::string(kService));

    // After a successful pairing: trust a new receiver, or confirm (and
    // refresh) an existing trust. Throws keyChanged when the presented key
    // differs from the stored one, writing nothing.
    TrustedPeerVerification verify(const DeviceID& deviceID, const std::string& displayName,
                                   ByteView signingPublicKey,
                                   std::chrono::system_clock::time_point now);
    std::optional<TrustedPeerRecord> record(const DeviceID& deviceID);
    void save(const TrustedPeerRecord& record);
    // One damaged entry never hides the others; a damaged index or a store
    // error still throws.
    TrustedPeerListing allRecords();
    void remove(const DeviceID& deviceID);
    void removeAll();

    std::vector<DeviceID> loadIndex();
    void saveIndex(const std::vector<DeviceID>& index);
    void addToIndex(const DeviceID& deviceID);

    const std::string& service() const { return service_; }
    std::string indexService() const { return service_ + std::string(kIndexServiceSuffix); }

private:
    void write(const std::string& service, const std::string& account, ByteView data);

    SecretStore* store_;
    std::string service_;
};

}  // namespace quorvel
