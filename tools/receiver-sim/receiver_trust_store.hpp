#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/pairing/device_identity.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// What the simulated receiver keeps across pairings: its own device identity
// and signing key, and the signing key of every host it paired with (so that
// the host can later resume without a code). In memory, or in one file it
// owns under a directory: the directory is made 0700, the file 0600, and it
// is replaced atomically (temporary file, fsync, rename). Any thread.
class ReceiverTrustStore {
public:
    // In memory only: a fresh identity every run.
    ReceiverTrustStore();
    // Loads (or creates) "receiver-trust.json" under `directory`. Throws
    // std::runtime_error when the file exists but cannot be read as a store.
    explicit ReceiverTrustStore(std::filesystem::path directory);

    const DeviceID& deviceID() const { return deviceID_; }
    const DeviceIdentity& identity() const { return identity_; }

    std::optional<Bytes> trustedHostKey(const DeviceID& host) const;
    // Throws std::runtime_error when the file cannot be written.
    void trustHost(const DeviceID& host, Bytes signingPublicKey);

private:
    void save() const;

    std::optional<std::filesystem::path> file_;
    DeviceID deviceID_;
    DeviceIdentity identity_;
    mutable std::mutex mutex_;
    std::map<DeviceID, Bytes> trustedHosts_;
};

}  // namespace quorvel
