#pragma once

#include <cstddef>
#include <optional>
#include <utility>

namespace quorvel {

// The encoder's input gate: at most `maximumInFlightCount` frames inside the
// codec and one waiting; a newer frame replaces the waiting one (a counted
// drop), keeping its key-frame request if either asked, so latency never grows
// behind a slow codec and a key-frame request is never lost. A value guarded by
// its owner's lock.
template <class Input>
class LatestFrameInputGate {
public:
    struct Submission {
        std::optional<Input> admitted;  // to encode now
        bool dropped = false;           // a waiting frame was replaced
    };

    explicit LatestFrameInputGate(std::size_t maximumInFlightCount = 6)
        : maximumInFlightCount_(maximumInFlightCount) {}

    Submission submit(Input input) {
        Submission result;
        if (inFlightCount_ < maximumInFlightCount_ && !pending_) {
            ++inFlightCount_;
            result.admitted = std::move(input);
            return result;
        }
        if (pending_) {
            input.forceKeyFrame = input.forceKeyFrame || pending_->forceKeyFrame;
            result.dropped = true;
        }
        pending_ = std::move(input);
        return result;
    }

    // A frame left the codec: the waiting frame takes its slot, if any.
    std::optional<Input> finishOne() {
        if (inFlightCount_ == 0) return std::nullopt;
        if (pending_) {
            std::optional<Input> next = std::move(pending_);
            pending_.reset();
            return next;
        }
        --inFlightCount_;
        return std::nullopt;
    }

    void reset() {
        inFlightCount_ = 0;
        pending_.reset();
    }

    std::size_t inFlightCount() const { return inFlightCount_; }
    bool hasPending() const { return pending_.has_value(); }

private:
    std::size_t maximumInFlightCount_;
    std::size_t inFlightCount_ = 0;
    std::optional<Input> pending_;
};

}  // namespace quorvel
