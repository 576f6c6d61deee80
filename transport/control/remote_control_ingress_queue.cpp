/*
 * Buffers control messages per receiver between the thread that offers them and the one that
 * drains them, under a single mutex. An offer first tries to merge with the newest queued sample,
 * then to append, and on a full queue gives up continuous motion before it refuses anything else.
 * The first accepted offer after an idle period asks the caller to start a drain, which takes
 * samples one by one until it meets an empty queue. Samples are queued only while the drain flag
 * is set, because accepting one sets it and only a drain that finds nothing clears it.
 */
#include "transport/control/remote_control_ingress_queue.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace quorvel {

namespace {

using Decision = RemoteControlIngressOfferDecision;

// Bounds on the sum of merged deltas, per axis; a sample that is never merged passes through with
// its deltas unchanged.
constexpr double kRelativeDeltaLimit = 2000;
constexpr double kScrollDeltaLimit = 10000;

const RemoteInputEnvelope* inputEnvelope(const ControlMessage& message) {
    const auto* input = message.getIf<ControlMessageKind::input>();
    return input ? &input->payload : nullptr;
}

// Clamps after each merge, so the order matters at the limit: 1500 + 900 gives 2000, and a
// following -500 gives 1500, not 1900.
double summed(double a, double b, double limit) {
    return std::clamp(a + b, -limit, limit);
}

RemoteControlIngressSample withEnvelope(RemoteInputEnvelope envelope,
                                        std::uint64_t receivedAtNanoseconds) {
    return {ControlMessage::make<ControlMessageKind::input>(std::move(envelope)),
            receivedAtNanoseconds};
}

}  // namespace

RemoteControlIngressQueue::RemoteControlIngressQueue(long long capacityPerReceiver)
    : capacity_(static_cast<std::size_t>(
          std::clamp<long long>(capacityPerReceiver, kMinimumCapacity, kMaximumCapacity))) {}

bool RemoteControlIngressQueue::isContinuous(const RemoteControlIngressSample& sample) {
    const auto* envelope = inputEnvelope(sample.message);
    // A message without an input envelope is never continuous, so a full queue does not drop it to
    // make room.
    return envelope && envelope->event.isContinuousMotion();
}

std::optional<RemoteControlIngressSample> RemoteControlIngressQueue::coalesce(
    const RemoteControlIngressSample& next, const RemoteControlIngressSample& last) {
    const auto* newer = inputEnvelope(next.message);
    const auto* older = inputEnvelope(last.message);
    // Merging across grants or displays would credit older motion to the newer envelope's grant or
    // display, so such samples stay separate.
    if (!newer || !older || newer->grantID != older->grantID ||
        newer->displayID != older->displayID) {
        return std::nullopt;
    }
    using Event = RemoteInputEvent;
    const auto& a = older->event.value;
    const auto& b = newer->event.value;

    if (const auto* oldMove = std::get_if<Event::PointerMove>(&a)) {
        const auto* newMove = std::get_if<Event::PointerMove>(&b);
        // A pointer move replaces the earlier one outright; nothing of the older sample is needed.
        if (newMove && newMove->display == oldMove->display) return next;
        return std::nullopt;
    }
    if (const auto* oldDelta = std::get_if<Event::RelativePointerMove>(&a)) {
        const auto* newDelta = std::get_if<Event::RelativePointerMove>(&b);
        if (!newDelta) return std::nullopt;
        // Starts from the newer envelope, so everything but the summed deltas, including the
        // receive time below, comes from the newer sample.
        RemoteInputEnvelope merged = *newer;
        merged.event.value = Event::RelativePointerMove{
            summed(oldDelta->deltaX, newDelta->deltaX, kRelativeDeltaLimit),
            summed(oldDelta->deltaY, newDelta->deltaY, kRelativeDeltaLimit)};
        return withEnvelope(std::move(merged), next.receivedAtNanoseconds);
    }
    if (const auto* oldScroll = std::get_if<Event::Scroll>(&a)) {
        const auto* newScroll = std::get_if<Event::Scroll>(&b);
        // Both scrolls must share precision and phase, and the phase must count as a continuous
        // update, so samples that mark another phase keep their own place in the queue.
        if (!newScroll || newScroll->precise != oldScroll->precise ||
            newScroll->phase != oldScroll->phase || !isContinuousUpdate(oldScroll->phase)) {
            return std::nullopt;
        }
        RemoteInputEnvelope merged = *newer;
        merged.event.value =
            Event::Scroll{summed(oldScroll->deltaX, newScroll->deltaX, kScrollDeltaLimit),
                          summed(oldScroll->deltaY, newScroll->deltaY, kScrollDeltaLimit),
                          newScroll->precise, newScroll->phase};
        return withEnvelope(std::move(merged), next.receivedAtNanoseconds);
    }
    if (const auto* oldTouch = std::get_if<Event::Touch>(&a)) {
        const auto* newTouch = std::get_if<Event::Touch>(&b);
        // Only two `changed` samples of the same touch merge, so its other phases survive. Since
        // `offer` compares with the last sample alone, two touches that alternate do not merge.
        if (newTouch && oldTouch->phase == InputPhase::changed &&
            newTouch->phase == InputPhase::changed && newTouch->id == oldTouch->id &&
            newTouch->display == oldTouch->display) {
            return next;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

RemoteControlIngressOfferDecision RemoteControlIngressQueue::offer(
    RemoteControlIngressSample sample, const DeviceID& receiver) {
    std::lock_guard guard(lock_);
    // Creates the entry on the first offer, also for a receiver that was removed before; its
    // counters then start from zero.
    ReceiverState& state = states_[receiver];
    const bool wasScheduled = state.isDrainScheduled;
    auto& samples = state.samples;

    // Only the newest sample is a merge candidate: reaching further back would move motion across
    // a message queued in between. Merging comes before the capacity check, so it works on a full
    // queue too.
    if (!samples.empty()) {
        if (auto merged = coalesce(sample, samples.back())) {
            samples.back() = std::move(*merged);
            ++state.coalescedPointerCount;
            state.isDrainScheduled = true;
            return wasScheduled ? Decision::coalescedPointer : Decision::scheduleDrain;
        }
    }
    if (samples.size() < capacity_) {
        samples.push_back(std::move(sample));
        state.isDrainScheduled = true;
        return wasScheduled ? Decision::queued : Decision::scheduleDrain;
    }
    // The arriving motion is the one given up here; motion already queued keeps its place.
    if (isContinuous(sample)) {
        ++state.droppedContinuousCount;
        return Decision::droppedContinuous;
    }
    // A message that is not motion takes the room of the oldest motion. With capacity 2 and
    // [motion, key], offering another key leaves [key, key]: the size stays 2 and the drop is
    // counted.
    const auto oldestMotion = std::find_if(samples.begin(), samples.end(), isContinuous);
    if (oldestMotion != samples.end()) {
        samples.erase(oldestMotion);
        samples.push_back(std::move(sample));
        ++state.droppedContinuousCount;
        state.isDrainScheduled = true;
        return wasScheduled ? Decision::queued : Decision::scheduleDrain;
    }
    // The queue holds no motion to give up, so the sample is discarded and the caller learns of it
    // from the result.
    ++state.overflowCount;
    return Decision::overflow;
}

std::optional<RemoteControlIngressSample> RemoteControlIngressQueue::drain(
    const DeviceID& receiver) {
    std::lock_guard guard(lock_);
    const auto found = states_.find(receiver);
    if (found == states_.end()) return std::nullopt;
    ReceiverState& state = found->second;
    if (state.samples.empty()) {
        // Cleared under the lock that saw the queue empty, so a later offer
        // asks for a new drain and no two drains run for one receiver.
        state.isDrainScheduled = false;
        return std::nullopt;
    }
    // The flag stays set even when this takes the last sample; the drain has to call once more and
    // get nothing before it may stop.
    RemoteControlIngressSample oldest = std::move(state.samples.front());
    state.samples.pop_front();
    return oldest;
}

RemoteControlIngressSnapshot RemoteControlIngressQueue::snapshot(const DeviceID& receiver) const {
    std::lock_guard guard(lock_);
    const auto found = states_.find(receiver);
    if (found == states_.end()) return {};
    const ReceiverState& state = found->second;
    return {state.samples.size(), state.isDrainScheduled, state.coalescedPointerCount,
            state.droppedContinuousCount, state.overflowCount};
}

void RemoteControlIngressQueue::removeReceiver(const DeviceID& receiver) {
    std::lock_guard guard(lock_);
    states_.erase(receiver);
}

void RemoteControlIngressQueue::removeQueuedInput(const DeviceID& receiver) {
    std::lock_guard guard(lock_);
    const auto found = states_.find(receiver);
    if (found == states_.end()) return;
    // May leave the queue empty with the flag still set; the running drain then finds it empty and
    // clears the flag.
    std::erase_if(found->second.samples, [](const RemoteControlIngressSample& sample) {
        return sample.message.kind() == ControlMessageKind::input;
    });
}

void RemoteControlIngressQueue::removeAll() {
    std::lock_guard guard(lock_);
    states_.clear();
}

}  // namespace quorvel
