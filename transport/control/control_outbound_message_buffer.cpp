/*
 * Queues outgoing messages in a vector whose live part starts at head_. enqueue() first tries to
 * merge into the last item, then appends, and at capacity gives up motion before it reports an
 * overflow; dequeue() skips motion that waited too long. The slots before head_ are moved from, so
 * code that searches or erases in items_ calls compact() first.
 */
#include "transport/control/control_outbound_message_buffer.hpp"

#include <algorithm>

#include "transport/control/control_message_cases.hpp"

namespace quorvel {

namespace {

// Limits a merged sum; the excess is lost, not carried over. With a limit of 2,000, 1,500 + 900
// gives 2,000.
double clamp(double value, double limit) {
    if (value <= -limit) return -limit;
    if (value > limit) return limit;
    return value;
}

// Relative events add their deltas, so 3 then 4 becomes 7, while absolute ones keep just the newer
// position. An empty result means that both events must be sent separately.
std::optional<RemoteInputEvent> mergedEvent(const RemoteInputEvent& a, const RemoteInputEvent& b) {
    using Event = RemoteInputEvent;
    if (auto* x = std::get_if<Event::RelativePointerMove>(&a.value)) {
        auto* y = std::get_if<Event::RelativePointerMove>(&b.value);
        if (!y) return std::nullopt;
        return Event{Event::RelativePointerMove{clamp(x->deltaX + y->deltaX, 2'000),
                                                clamp(x->deltaY + y->deltaY, 2'000)}};
    }
    if (auto* x = std::get_if<Event::Scroll>(&a.value)) {
        auto* y = std::get_if<Event::Scroll>(&b.value);
        if (!y || x->precise != y->precise || x->phase != y->phase) return std::nullopt;
        // The phases are equal by now, so testing one is enough. Any other phase, such as a start
        // or an end, has to arrive as its own event.
        if (x->phase != RemoteScrollPhase::changed &&
            x->phase != RemoteScrollPhase::momentumChanged) {
            return std::nullopt;
        }
        return Event{Event::Scroll{clamp(x->deltaX + y->deltaX, 10'000),
                                   clamp(x->deltaY + y->deltaY, 10'000), y->precise, x->phase}};
    }
    if (auto* x = std::get_if<Event::PointerMove>(&a.value)) {
        auto* y = std::get_if<Event::PointerMove>(&b.value);
        if (!y || x->display != y->display) return std::nullopt;
        return b;
    }
    // Different ids are different touches, and replacing one by the other would lose a position.
    if (auto* x = std::get_if<Event::Touch>(&a.value)) {
        auto* y = std::get_if<Event::Touch>(&b.value);
        if (!y || x->phase != InputPhase::changed || y->phase != InputPhase::changed ||
            x->display != y->display || x->id != y->id) {
            return std::nullopt;
        }
        return b;
    }
    return std::nullopt;
}

}  // namespace

// Covers every event that mergedEvent() can merge, so a merged item can still be shed or go stale.
bool ControlOutboundItem::isContinuousMotion() const {
    const auto* envelope = control_message::asInput(message);
    if (!envelope) return false;
    using Event = RemoteInputEvent;
    const auto& event = envelope->event.value;
    if (std::holds_alternative<Event::PointerMove>(event)) return true;
    if (std::holds_alternative<Event::RelativePointerMove>(event)) return true;
    if (auto* scroll = std::get_if<Event::Scroll>(&event)) {
        return scroll->phase == RemoteScrollPhase::changed ||
               scroll->phase == RemoteScrollPhase::momentumChanged;
    }
    if (auto* touch = std::get_if<Event::Touch>(&event)) return touch->phase == InputPhase::changed;
    return false;
}

ControlOutboundMessageBuffer::ControlOutboundMessageBuffer(
    std::int64_t capacity, std::uint64_t maximumMotionAgeNanoseconds)
    : capacity_(capacity), maximumMotionAgeNanoseconds_(maximumMotionAgeNanoseconds) {}

std::optional<ControlOutboundItem> ControlOutboundMessageBuffer::coalesce(
    const ControlOutboundItem& last, const ControlOutboundItem& next) {
    // A merged item has one value for each flag, so merging across a difference would send one of
    // the updates under the other's sealing or format choice.
    if (last.requiresEncryption != next.requiresEncryption ||
        last.allowsCompactMotion != next.allowsCompactMotion) {
        return std::nullopt;
    }
    const auto* a = control_message::asInput(last.message);
    const auto* b = control_message::asInput(next.message);
    if (!a || !b || a->grantID != b->grantID || a->displayID != b->displayID) return std::nullopt;
    auto event = mergedEvent(a->event, b->event);
    if (!event) return std::nullopt;
    // The envelope comes from the newer input, but the queue time from the older. Otherwise steady
    // merging would keep renewing the age: queued at 0 ms, merged at 60 ms and taken at 110 ms,
    // the item counts as 110 ms old and exceeds the default limit of 100 ms.
    RemoteInputEnvelope envelope = *b;
    envelope.event = std::move(*event);
    return ControlOutboundItem{control_message::input(std::move(envelope)), last.requiresEncryption,
                               last.enqueuedAtNanoseconds, last.allowsCompactMotion};
}

ControlOutboundEnqueueResult ControlOutboundMessageBuffer::enqueue(ControlMessage message,
                                                                   bool requiresEncryption,
                                                                   std::uint64_t nowNanoseconds,
                                                                   bool allowsCompactMotion) {
    ControlOutboundItem item{std::move(message), requiresEncryption, nowNanoseconds,
                             allowsCompactMotion};
    // Merging is tried first, so a matching update merges even into a full queue.
    if (!isEmpty()) {
        // Only the last item is considered. A click between two moves keeps them apart, so the
        // order of events is preserved.
        if (auto merged = coalesce(items_.back(), item)) {
            items_.back() = std::move(*merged);
            ++coalescedContinuousCount_;
            return ControlOutboundEnqueueResult::coalesced;
        }
    }
    if (static_cast<std::int64_t>(size()) >= capacity_) {
        if (item.isContinuousMotion()) {
            ++droppedContinuousCount_;
            return ControlOutboundEnqueueResult::droppedContinuous;
        }
        // Without this the search could find an item already taken, and erasing it would free no
        // place in the queue.
        compact();
        auto motion = std::find_if(items_.begin(), items_.end(),
                                   [](const auto& queued) { return queued.isContinuousMotion(); });
        // The queue keeps all its items, and the new message is discarded; the caller learns this
        // only from the result.
        if (motion == items_.end()) {
            ++overflowCount_;
            return ControlOutboundEnqueueResult::overflow;
        }
        // The oldest motion makes room, so the size stays the same and the peak needs no update.
        items_.erase(motion);
        items_.push_back(std::move(item));
        ++droppedContinuousCount_;
        return ControlOutboundEnqueueResult::enqueued;
    }
    items_.push_back(std::move(item));
    peakQueuedCount_ = std::max(peakQueuedCount_, static_cast<std::int64_t>(size()));
    return ControlOutboundEnqueueResult::enqueued;
}

std::optional<ControlOutboundItem> ControlOutboundMessageBuffer::dequeue(
    std::uint64_t nowNanoseconds) {
    while (!isEmpty()) {
        ControlOutboundItem item = popFront();
        // The first comparison protects the unsigned subtraction: with now at 5 and a queue time
        // of 8 it would wrap to a huge age and drop a fresh item. Motion exactly at the limit is
        // still sent.
        if (item.isContinuousMotion() && nowNanoseconds >= item.enqueuedAtNanoseconds &&
            nowNanoseconds - item.enqueuedAtNanoseconds > maximumMotionAgeNanoseconds_) {
            ++staleDroppedContinuousCount_;
            continue;
        }
        return item;
    }
    return std::nullopt;
}

// The queue must not be empty. Compaction waits until at least 32 slots and half the vector are
// used up: with 100 slots it happens at head_ 50, with 40 slots at 32. It therefore never shifts
// more items than were taken since the last one.
ControlOutboundItem ControlOutboundMessageBuffer::popFront() {
    ControlOutboundItem item = std::move(items_[head_]);
    ++head_;
    if (head_ == items_.size()) {
        // Empty: start again at the front, keeping the memory.
        removeAll();
    } else if (head_ >= items_.size() / 2 && head_ >= 32) {
        // A queue that never quite empties does not grow without bound.
        compact();
    }
    return item;
}

void ControlOutboundMessageBuffer::compact() {
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
}

// Changes none of the drop counters.
void ControlOutboundMessageBuffer::removeContinuousMotion() {
    compact();
    std::erase_if(items_, [](const auto& item) { return item.isContinuousMotion(); });
}

ControlOutboundQueueSnapshot ControlOutboundMessageBuffer::snapshot() const {
    // The values are matched to the snapshot's fields by position, so their order must follow the
    // struct.
    return {static_cast<std::int64_t>(size()), peakQueuedCount_,
            coalescedContinuousCount_,         droppedContinuousCount_,
            staleDroppedContinuousCount_,      overflowCount_};
}

}  // namespace quorvel
