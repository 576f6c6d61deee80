#pragma once

#include <map>
#include <optional>

#include "app/model/host_state_publisher.hpp"
#include "app/model/receiver_task_map.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// What the host remembers, per receiver, about bringing receivers back: the
// pending automatic-reconnect delays with their attempt counts, the one
// automatic attempt under way, the active-connection timers, and the published
// set of receivers whose automatic reconnection the user paused. The
// connection code schedules into it; the reconnect switch and every stop clear
// it. Main actor only.
class ReconnectBookkeeping {
public:
    static constexpr int maximumAttemptCount = 1000;

    ReconnectBookkeeping(MainActor& mainActor, HostStatePublisher& publisher);
    ReconnectBookkeeping(const ReconnectBookkeeping&) = delete;
    ReconnectBookkeeping& operator=(const ReconnectBookkeeping&) = delete;

    // At most one pending reconnect delay per receiver.
    ReceiverTaskMap& reconnectDelays() { return reconnectDelays_; }
    // The timer that ends each connected receiver's connection after the
    // chosen time.
    ReceiverTaskMap& activeConnectionTimers() { return activeConnectionTimers_; }

    // Counts one more scheduled reconnect of the receiver (at most
    // maximumAttemptCount) and returns the new count.
    int noteReconnectScheduled(const DeviceID& receiver);
    int attemptCount(const DeviceID& receiver) const;
    // The back-off starts again at its first delay.
    void forgetAttempts(const DeviceID& receiver) { attempts_.erase(receiver); }
    void forgetAllAttempts() { attempts_.clear(); }
    // An admission starts the back-off again, but a session the host itself
    // then fails to set up has not proved the receiver reachable: its count
    // is held until a role of the session is ready, and a reconnect after
    // the host's own failure goes on from it.
    void holdAttemptsUntilReady(const DeviceID& receiver);
    void resumeHeldAttempts(const DeviceID& receiver);
    void releaseHeldAttempts(const DeviceID& receiver) { heldAttempts_.erase(receiver); }

    const std::optional<DeviceID>& activeAttempt() const { return activeAttempt_; }
    void setActiveAttempt(std::optional<DeviceID> receiver) { activeAttempt_ = receiver; }

    bool isSuppressed(const DeviceID& receiver) const;
    // Pauses the receiver's automatic reconnection until the user allows it
    // again: its pending delay, its count and its attempt under way go.
    void suppress(const DeviceID& receiver);

    // The reconnect switch: turned on, every paused receiver is allowed again;
    // turned off, every pending delay and the attempt under way go (the counts
    // stay, so turning it on again does not reset the back-off).
    void automaticReconnectEnabledChanged(bool enabled);

    // A stop: every delay, timer and count goes, and the attempt under way.
    // The user's pauses stay: a sleep or a session switch stops the host too,
    // and must not bring back a receiver the user disconnected.
    void clearForStop();

private:
    HostStatePublisher& publisher_;
    ReceiverTaskMap reconnectDelays_;
    ReceiverTaskMap activeConnectionTimers_;
    std::map<DeviceID, int> attempts_;
    std::map<DeviceID, int> heldAttempts_;
    std::optional<DeviceID> activeAttempt_;
};

}  // namespace quorvel
