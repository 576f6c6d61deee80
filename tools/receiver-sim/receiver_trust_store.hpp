#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/pairing/device_identity.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "hostkit/secrets/secret_store.hpp"

namespace quorvel {

// What the simulated receiver keeps across pairings: its own device identity
// and signing key, and the signing key of every host it paired with (so that
// the host can later resume without a code). In memory, or in one file it
// owns under a folder: a missing folder is made 0700, an existing one that
// other users may write into is refused and never re-moded; the file is 0600
// and replaced atomically (see replaceFileAtomically). The identity's private
// key is kept in the secret store when one answers, as the host keeps its
// own; the file holds it only where none does (and a file written so keeps
// it there). Any thread; the secret store is used by the constructor only.
class ReceiverTrustStore {
public:
    // In memory only: a fresh identity every run.
    ReceiverTrustStore();
    // The item of a receiver's private key: this service, its device
    // identifier in upper case as the account.
    static constexpr std::string_view kSecretService = "app.quorvel.receiver-sim.identity";

    // Loads (or creates) "receiver-trust.json" under `directory`. Throws
    // std::runtime_error, saying what is wrong, when the folder is refused, or
    // the file exists but cannot be read as a store, or its key is in a
    // secret store that does not give it.
    explicit ReceiverTrustStore(std::filesystem::path directory, SecretStore* secrets = nullptr);

    const DeviceID& deviceID() const { return deviceID_; }
    const DeviceIdentity& identity() const { return identity_; }

    std::optional<Bytes> trustedHostKey(const DeviceID& host) const;
    // Throws std::runtime_error when the file cannot be written.
    void trustHost(const DeviceID& host, Bytes signingPublicKey);

private:
    void save() const;

    std::optional<std::filesystem::path> file_;
    bool keyInFile_ = true;
    DeviceID deviceID_;
    DeviceIdentity identity_;
    mutable std::mutex mutex_;
    std::map<DeviceID, Bytes> trustedHosts_;
};

}  // namespace quorvel
