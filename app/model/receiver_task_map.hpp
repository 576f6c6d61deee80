#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>

#include "core/runtime/task_runner.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// Timers and work started for one receiver at a time, keyed by its DeviceID.
// Each start takes a new generation; a completion runs only while its
// generation is still the receiver's current one, so work that was replaced
// or cancelled cannot act late. Main actor only.
class ReceiverTaskMap {
public:
    explicit ReceiverTaskMap(MainActor& mainActor) : mainActor_(mainActor) {}
    ReceiverTaskMap(const ReceiverTaskMap&) = delete;
    ReceiverTaskMap& operator=(const ReceiverTaskMap&) = delete;

    // Replaces any task of the receiver with one that runs after `delay`.
    std::uint64_t schedule(const DeviceID& receiver, std::chrono::nanoseconds delay,
                           std::function<void()> task) {
        cancel(receiver);
        std::uint64_t generation = ++lastGeneration_;
        auto handle = mainActor_.postDelayed(
            delay, [this, receiver, generation, task = std::move(task), alive = alive_] {
                if (!*alive || !isCurrent(receiver, generation)) return;
                entries_.erase(receiver);
                task();
            });
        entries_[receiver] = Entry{handle, generation};
        return generation;
    }

    bool isCurrent(const DeviceID& receiver, std::uint64_t generation) const {
        auto found = entries_.find(receiver);
        return found != entries_.end() && found->second.generation == generation;
    }
    bool contains(const DeviceID& receiver) const { return entries_.contains(receiver); }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

    void cancel(const DeviceID& receiver) {
        auto found = entries_.find(receiver);
        if (found == entries_.end()) return;
        found->second.handle.cancel();
        entries_.erase(found);
    }
    void cancelAll() {
        for (auto& [receiver, entry] : entries_) entry.handle.cancel();
        entries_.clear();
    }

    ~ReceiverTaskMap() {
        *alive_ = false;
        cancelAll();
    }

private:
    struct Entry {
        TaskHandle handle;
        std::uint64_t generation = 0;
    };
    MainActor& mainActor_;
    std::unordered_map<DeviceID, Entry> entries_;
    std::uint64_t lastGeneration_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
