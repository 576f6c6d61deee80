#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace quorvel {

// Items handed from any thread to one consumer that takes them in batches,
// in the order they were pushed, and that needs waking only when it is idle.
// push() says whether the caller must schedule the consumer's drain: it does
// once, when nothing was waiting and no drain was running, so a burst costs
// one wake however long it is, and an item pushed while a drain runs is taken
// by that drain. The consumer calls take() until it returns false, which also
// ends its drain; the next push then asks for a new one.
//
// A caller may also take the consumer's turn itself while nothing waits and
// no drain runs (claimIfIdle), to do its work on its own thread; items pushed
// meanwhile wait, and release() says whether a drain must take them.
//
// The items live in two vectors that trade places, so once both have grown to
// a burst's length a hand-off allocates nothing. One short lock guards them;
// the items are never used under it.
template <class T>
class BatchHandOff {
public:
    BatchHandOff() = default;
    BatchHandOff(const BatchHandOff&) = delete;
    BatchHandOff& operator=(const BatchHandOff&) = delete;

    // True when the caller must schedule a drain.
    [[nodiscard]] bool push(T item) {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(item));
        if (draining_) return false;
        draining_ = true;
        return true;
    }

    // The consumer's side: replaces `batch` with what waits, oldest first.
    // False when nothing waits; the drain is then over.
    bool take(std::vector<T>& batch) {
        batch.clear();
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            draining_ = false;
            return false;
        }
        batch.swap(waiting_);
        return true;
    }

    // Takes the consumer's turn when nothing waits and no drain runs: true,
    // and pushes ask for no drain until release().
    [[nodiscard]] bool claimIfIdle() {
        std::lock_guard lock(mutex_);
        if (draining_ || !waiting_.empty()) return false;
        draining_ = true;
        return true;
    }

    // Ends a claimed turn. True when items were pushed meanwhile: the turn
    // then passes to a drain the caller must schedule.
    [[nodiscard]] bool release() {
        std::lock_guard lock(mutex_);
        if (!waiting_.empty()) return true;
        draining_ = false;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<T> waiting_;
    bool draining_ = false;
};

}  // namespace quorvel
