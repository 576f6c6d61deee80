#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/protocol/control_message.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// One control message with the host time at which its connection delivered it.
struct RemoteControlIngressSample {
    ControlMessage message;
    std::uint64_t receivedAtNanoseconds = 0;

    bool operator==(const RemoteControlIngressSample&) const = default;
};

// What an offer did. The caller starts one drain exactly on scheduleDrain.
enum class RemoteControlIngressOfferDecision {
    scheduleDrain,
    queued,
    coalescedPointer,
    droppedContinuous,
    overflow,
};
QUORVEL_ENUM_NAMES(RemoteControlIngressOfferDecision, "scheduleDrain", "queued", "coalescedPointer",
                   "droppedContinuous", "overflow");

struct RemoteControlIngressSnapshot {
    std::size_t queuedCount = 0;
    bool isDrainScheduled = false;
    std::size_t coalescedPointerCount = 0;
    std::size_t droppedContinuousCount = 0;
    std::size_t overflowCount = 0;

    bool operator==(const RemoteControlIngressSnapshot&) const = default;
};

// A bounded queue per receiver between its connection (offers, on the
// connection's queue) and the main actor (one drain task per receiver, one
// message per call). Pointer motion not yet handled is merged into the newest
// value; a flooding receiver loses continuous motion first, and a message that
// must not be lost and finds no room is reported as an overflow. One lock
// guards every receiver; it is held only for list work, never over a callback.
class RemoteControlIngressQueue {
public:
    static constexpr std::size_t kMinimumCapacity = 1;
    static constexpr std::size_t kMaximumCapacity = 4096;

    // The capacity is clamped to 1...4096.
    explicit RemoteControlIngressQueue(long long capacityPerReceiver);

    RemoteControlIngressQueue(const RemoteControlIngressQueue&) = delete;
    RemoteControlIngressQueue& operator=(const RemoteControlIngressQueue&) = delete;

    std::size_t capacityPerReceiver() const { return capacity_; }

    RemoteControlIngressOfferDecision offer(RemoteControlIngressSample sample,
                                            const DeviceID& receiver);

    // The receiver's oldest sample. An empty queue returns nothing and ends
    // the scheduled drain, so the next offer asks for a new one; an unknown
    // receiver returns nothing and gains no entry.
    std::optional<RemoteControlIngressSample> drain(const DeviceID& receiver);

    RemoteControlIngressSnapshot snapshot(const DeviceID& receiver) const;

    // Forgets the receiver's samples, drain flag and counters.
    void removeReceiver(const DeviceID& receiver);
    // Drops every queued input envelope, keeping the other samples in order;
    // the flag and counters stay.
    void removeQueuedInput(const DeviceID& receiver);
    void removeAll();

    static bool isContinuous(const RemoteControlIngressSample& sample);
    // The merge of `next` into the `last` queued sample, when the two are
    // motion of one kind under one grant and display.
    static std::optional<RemoteControlIngressSample> coalesce(
        const RemoteControlIngressSample& next, const RemoteControlIngressSample& last);

private:
    struct ReceiverState {
        std::deque<RemoteControlIngressSample> samples;
        bool isDrainScheduled = false;
        std::size_t coalescedPointerCount = 0;
        std::size_t droppedContinuousCount = 0;
        std::size_t overflowCount = 0;
    };

    const std::size_t capacity_;
    mutable std::mutex lock_;
    std::unordered_map<DeviceID, ReceiverState> states_;
};

}  // namespace quorvel
