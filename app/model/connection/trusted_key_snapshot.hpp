#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/pairing/trusted_peer_record.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// The signing keys of the trusted receivers as last read on the main actor.
// A pairing session asks for a key on its own queue, and the secret store
// may be used from one thread only: the sessions read this copy instead.
// Replaced on the main actor; read from any thread.
class TrustedKeySnapshot {
public:
    void replace(const std::vector<TrustedPeerRecord>& records) {
        std::map<DeviceID, Bytes> keys;
        for (const auto& record : records) keys[record.deviceID] = record.signingPublicKey;
        std::lock_guard lock(mutex_);
        keys_ = std::move(keys);
    }
    std::optional<Bytes> key(const DeviceID& receiver) const {
        std::lock_guard lock(mutex_);
        auto found = keys_.find(receiver);
        if (found == keys_.end()) return std::nullopt;
        return found->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<DeviceID, Bytes> keys_;
};

}  // namespace quorvel
