#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/protocol/control_message.hpp"

namespace quorvel {

// One message waiting to be written. Whether it must be sealed is fixed when
// it is queued, so a message queued before the sealing switch leaves clear.
struct ControlOutboundItem {
    ControlMessage message;
    bool requiresEncryption = false;
    std::uint64_t enqueuedAtNanoseconds = 0;  // a merged item keeps the older time
    // A sealed relative pointer move travels as the compact packet unless
    // its sender asked for the JSON form.
    bool allowsCompactMotion = true;

    // Pointer, relative-pointer, scroll-update or touch-update input: a stream
    // of superseding updates that may be merged, shed or dropped when late.
    bool isContinuousMotion() const;

    bool operator==(const ControlOutboundItem&) const = default;
};

// The queue's counters, for diagnostics.
struct ControlOutboundQueueSnapshot {
    std::int64_t queuedCount = 0;
    std::int64_t peakQueuedCount = 0;
    std::uint64_t coalescedContinuousCount = 0;
    std::uint64_t droppedContinuousCount = 0;
    std::uint64_t staleDroppedContinuousCount = 0;
    std::uint64_t overflowCount = 0;

    bool operator==(const ControlOutboundQueueSnapshot&) const = default;
};

enum class ControlOutboundEnqueueResult { enqueued, coalesced, droppedContinuous, overflow };

// The bounded first-in, first-out queue in front of a control connection's
// single in-flight write. Motion merges into the last item of the same
// gesture, is the first thing given up when full, and is thrown away when it
// waited longer than the motion age; every other message keeps its place and
// is never dropped silently (a full queue without motion is an overflow).
// A value used only on its connection's queue.
class ControlOutboundMessageBuffer {
public:
    static constexpr std::int64_t kConnectionCapacity = 256;
    static constexpr std::uint64_t kConnectionMaximumMotionAgeNanoseconds = 100'000'000;

    explicit ControlOutboundMessageBuffer(
        std::int64_t capacity = kConnectionCapacity,
        std::uint64_t maximumMotionAgeNanoseconds = kConnectionMaximumMotionAgeNanoseconds);

    ControlOutboundEnqueueResult enqueue(ControlMessage message, bool requiresEncryption,
                                         std::uint64_t nowNanoseconds,
                                         bool allowsCompactMotion = true);
    std::optional<ControlOutboundItem> dequeue(std::uint64_t nowNanoseconds);
    void removeContinuousMotion();
    // Forgets every item; the counters stay.
    void removeAll() {
        items_.clear();
        head_ = 0;
    }
    bool isEmpty() const { return head_ == items_.size(); }
    ControlOutboundQueueSnapshot snapshot() const;

    // The merge of a new item into the last one, when both are one gesture.
    static std::optional<ControlOutboundItem> coalesce(const ControlOutboundItem& last,
                                                       const ControlOutboundItem& next);

    // The queue, oldest first.
    std::span<const ControlOutboundItem> items() const {
        return std::span<const ControlOutboundItem>(items_).subspan(head_);
    }

private:
    std::size_t size() const { return items_.size() - head_; }
    // Takes the front item out of the queue.
    ControlOutboundItem popFront();
    // Gives the memory of items already taken back to the queue.
    void compact();

    std::int64_t capacity_;
    std::uint64_t maximumMotionAgeNanoseconds_;
    // The queue is items_[head_...]: taking the front moves head_ on, so a
    // queue that fills and empties keeps its memory instead of allocating
    // for every message.
    std::vector<ControlOutboundItem> items_;
    std::size_t head_ = 0;
    std::int64_t peakQueuedCount_ = 0;
    std::uint64_t coalescedContinuousCount_ = 0;
    std::uint64_t droppedContinuousCount_ = 0;
    std::uint64_t staleDroppedContinuousCount_ = 0;
    std::uint64_t overflowCount_ = 0;
};

}  // namespace quorvel
