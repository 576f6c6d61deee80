#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "app/model/receiver_task_map.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// Spaces out the group-wide effects that one receiver asks for (a skin for
// every speaker, the group's pause or play, its volume), so that a burst in
// one write cannot fan out over the whole group: a receiver's first request
// is applied at once; until `kInterval` has passed since its last applied
// one, a newer request replaces the one waiting, and the waiting one is
// applied when the time is up. At most one effect per receiver per interval
// reaches the group, and the latest is the one kept. The instant of the last
// applied effect outlives the receiver's session, so a reconnect does not
// open a new burst; it goes with the session of the requests (the sound's,
// the host's). Main actor only.
class ReceiverRequestCoalescer {
public:
    static constexpr std::chrono::milliseconds kInterval{250};

    explicit ReceiverRequestCoalescer(MainActor& mainActor)
        : mainActor_(mainActor), waiting_(mainActor) {}
    ReceiverRequestCoalescer(const ReceiverRequestCoalescer&) = delete;
    ReceiverRequestCoalescer& operator=(const ReceiverRequestCoalescer&) = delete;

    // Applies `apply` now or when the receiver's interval is over; a waiting
    // one is dropped for it. `apply` runs on the main actor and checks again
    // whether its effect still stands.
    void submit(const DeviceID& receiver, std::function<void()> apply);
    // Drops what waits for the receiver, which left; its last instant stays.
    void forget(const DeviceID& receiver) { waiting_.cancel(receiver); }
    // Drops everything: the requests' session ended, and the next one's
    // first request of each receiver is applied at once.
    void reset() {
        waiting_.cancelAll();
        lastAppliedAt_.clear();
    }
    bool isWaiting(const DeviceID& receiver) const { return waiting_.contains(receiver); }

private:
    MainActor& mainActor_;
    std::unordered_map<DeviceID, std::uint64_t> lastAppliedAt_;
    ReceiverTaskMap waiting_;
};

}  // namespace quorvel
