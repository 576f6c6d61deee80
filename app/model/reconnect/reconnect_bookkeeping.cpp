/*
 * Tracks how often and for whom automatic reconnection is being tried. Counts grow as reconnects
 * are scheduled, and can be set aside at an admission and merged back later. The pauses live only
 * in the published state, while delays, counts, timers and the active attempt are held here in
 * memory.
 */
#include "app/model/reconnect/reconnect_bookkeeping.hpp"

#include <algorithm>

namespace quorvel {

ReconnectBookkeeping::ReconnectBookkeeping(MainActor& mainActor, HostStatePublisher& publisher)
    : publisher_(publisher), reconnectDelays_(mainActor), activeConnectionTimers_(mainActor) {}

int ReconnectBookkeeping::noteReconnectScheduled(const DeviceID& receiver) {
    // A missing entry starts at 0, so the first call returns 1; from 1000 the result stays 1000.
    int& count = attempts_[receiver];
    count = std::min(count + 1, maximumAttemptCount);
    return count;
}

void ReconnectBookkeeping::holdAttemptsUntilReady(const DeviceID& receiver) {
    const int count = attemptCount(receiver);
    // A count of 0 writes nothing, so a value held earlier survives.
    if (count > 0) heldAttempts_[receiver] = count;
}

void ReconnectBookkeeping::resumeHeldAttempts(const DeviceID& receiver) {
    auto found = heldAttempts_.find(receiver);
    if (found == heldAttempts_.end()) return;
    // The larger count wins: 5 held and 2 counted since give 5.
    attempts_[receiver] = std::max(attemptCount(receiver), found->second);
    heldAttempts_.erase(found);
}

int ReconnectBookkeeping::attemptCount(const DeviceID& receiver) const {
    auto found = attempts_.find(receiver);
    return found == attempts_.end() ? 0 : found->second;
}

bool ReconnectBookkeeping::isSuppressed(const DeviceID& receiver) const {
    return publisher_.state().automaticReconnectSuppressed.contains(receiver);
}

void ReconnectBookkeeping::suppress(const DeviceID& receiver) {
    reconnectDelays_.cancel(receiver);
    attempts_.erase(receiver);
    heldAttempts_.erase(receiver);
    if (activeAttempt_ == receiver) activeAttempt_.reset();
    // A receiver already paused still loses its pending work above, but nothing is published
    // again.
    if (isSuppressed(receiver)) return;
    publisher_.publish(
        [&](HostPublishedState& state) { state.automaticReconnectSuppressed.insert(receiver); });
}

void ReconnectBookkeeping::automaticReconnectEnabledChanged(bool enabled) {
    if (enabled) {
        publisher_.publish(
            [](HostPublishedState& state) { state.automaticReconnectSuppressed.clear(); });
    } else {
        reconnectDelays_.cancelAll();
        activeAttempt_.reset();
    }
}

void ReconnectBookkeeping::clearForStop() {
    reconnectDelays_.cancelAll();
    attempts_.clear();
    heldAttempts_.clear();
    activeConnectionTimers_.cancelAll();
    activeAttempt_.reset();
}

}  // namespace quorvel
