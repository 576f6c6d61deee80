/*
 * A pointer kept entirely in memory, driven by explicit calls. move() and warp() both write the
 * same stored position, which currentPosition() and pointerState() read back, but only move()
 * reports to the callback given to start(). A single mutex guards the state, and callbacks run
 * after it is released.
 */
#pragma once

#include <mutex>

#include "hostkit/input/pointer_event_source.hpp"
#include "hostkit/input/pointer_warping.hpp"

namespace quorvel {

// A pointer that moves when told: for hosts without an X server that still
// drive a software display, and for tests. move() delivers on the caller's
// thread; a warp, as under X, places the pointer without any motion.
class InProcessPointerEventSource final : public PointerEventSource, public PointerWarping {
public:
    // Refuses while unavailable and keeps neither callback then. A second start() replaces the
    // callbacks of the first.
    bool start(std::function<void(const PointerMotion&)> onMotion,
               std::function<void()> onFailure) override {
        std::lock_guard lock(mutex_);
        if (!available_) return false;
        onMotion_ = std::move(onMotion);
        onFailure_ = std::move(onFailure);
        return true;
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        onMotion_ = nullptr;
        onFailure_ = nullptr;
    }
    std::optional<PointerMotion> currentPosition() override {
        std::lock_guard lock(mutex_);
        return position_;
    }

    // Checked by start() alone: a source already started keeps delivering after this turns false.
    void setAvailable(bool available) {
        std::lock_guard lock(mutex_);
        available_ = available;
    }
    // The position is stored even when nothing is listening, so a later currentPosition() still
    // sees it.
    void move(double x, double y, bool isInjected = false) {
        std::function<void(const PointerMotion&)> deliver;
        PointerMotion motion{x, y, isInjected};
        {
            std::lock_guard lock(mutex_);
            position_ = motion;
            // The callback is copied out and called after the lock ends, so it may call back into
            // this object without blocking on mutex_.
            deliver = onMotion_;
        }
        if (deliver) deliver(motion);
    }
    bool warp(double x, double y) override {
        std::lock_guard lock(mutex_);
        if (!warpable_) return false;
        position_ = PointerMotion{x, y, false};
        ++warps_;
        return true;
    }
    std::optional<PointerState> pointerState() override {
        std::lock_guard lock(mutex_);
        // Until the first move() or successful warp() there is no position, and so no state, even
        // with the button pressed.
        if (!position_) return std::nullopt;
        return PointerState{position_->x, position_->y, buttonPressed_};
    }
    void setButtonPressed(bool pressed) {
        std::lock_guard lock(mutex_);
        buttonPressed_ = pressed;
    }
    void setWarpable(bool warpable) {
        std::lock_guard lock(mutex_);
        warpable_ = warpable;
    }
    int warpCount() const {
        std::lock_guard lock(mutex_);
        return warps_;
    }
    void fail() {
        std::function<void()> failure;
        {
            std::lock_guard lock(mutex_);
            // Taking the callback out makes a second fail() do nothing until start() is called
            // again.
            failure = std::exchange(onFailure_, nullptr);
            onMotion_ = nullptr;
        }
        if (failure) failure();
    }

private:
    mutable std::mutex mutex_;
    bool available_ = true;
    bool warpable_ = true;
    bool buttonPressed_ = false;
    int warps_ = 0;
    std::optional<PointerMotion> position_;
    std::function<void(const PointerMotion&)> onMotion_;
    std::function<void()> onFailure_;
};

}  // namespace quorvel
