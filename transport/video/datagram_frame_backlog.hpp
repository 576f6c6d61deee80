#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

namespace quorvel {

// Complete frames waiting while another is on the wire. A full backlog drops
// a delta frame and then waits for a key frame, because every later delta
// refers to the one dropped; a key frame replaces whatever waits, since
// nothing before it is needed any more. Plain value; its owner's queue.
template <class Frame>
struct DatagramFrameBacklog {
    enum class EnqueueOutcome {
        queued,
        droppedWhileAwaitingKeyFrame,
        keyFrameAcceptedAfterWait,
        keyFrameReplacedBacklog,
        droppedAndAwaitingKeyFrame,
    };

    std::size_t maximumCount = 6;
    std::deque<Frame> frames;  // oldest first
    bool isAwaitingKeyFrame = false;

    EnqueueOutcome enqueue(Frame frame, bool isKeyFrame) {
        if (isAwaitingKeyFrame) {
            if (!isKeyFrame) return EnqueueOutcome::droppedWhileAwaitingKeyFrame;
            replaceWith(std::move(frame));
            isAwaitingKeyFrame = false;
            return EnqueueOutcome::keyFrameAcceptedAfterWait;
        }
        if (frames.size() < maximumCount) {
            frames.push_back(std::move(frame));
            return EnqueueOutcome::queued;
        }
        if (isKeyFrame) {
            replaceWith(std::move(frame));
            return EnqueueOutcome::keyFrameReplacedBacklog;
        }
        isAwaitingKeyFrame = true;
        return EnqueueOutcome::droppedAndAwaitingKeyFrame;
    }

    std::optional<Frame> takeOldest() {
        if (frames.empty()) return std::nullopt;
        Frame frame = std::move(frames.front());
        frames.pop_front();
        return frame;
    }

    void reset() {
        frames.clear();
        isAwaitingKeyFrame = false;
    }

private:
    void replaceWith(Frame frame) {
        frames.clear();
        frames.push_back(std::move(frame));
    }
};

}  // namespace quorvel
