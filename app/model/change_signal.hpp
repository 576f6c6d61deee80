#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quorvel {

// Tells observers that published state changed; they then read the new state.
// A Subscription ends its observation when dropped, so an observer that goes
// away is never called again, not even later in a notification that is
// already running: a widget destroyed by an earlier observer must not be
// reached. An observer subscribed during a notification hears the next one.
// An observer may notify again from inside its call. Main actor only.
class ChangeSignal {
    struct Slot {
        std::uint64_t id;
        std::function<void()> observer;
        bool removed = false;
    };
    // Shared with the subscriptions, which may outlive the signal. Slots sit
    // behind pointers so that a subscription added while an observer runs
    // cannot move the observer that is running.
    struct Slots {
        std::vector<std::unique_ptr<Slot>> entries;
        int notifyDepth = 0;
        bool hasRemoved = false;

        void remove(std::uint64_t id) {
            for (auto& slot : entries) {
                if (slot->id != id) continue;
                // Marked only: the observer may be the one running right now,
                // and its captures must live until it returns.
                slot->removed = true;
                hasRemoved = true;
            }
            compactIfIdle();
        }
        void compactIfIdle() {
            if (notifyDepth > 0 || !hasRemoved) return;
            std::erase_if(entries, [](const auto& slot) { return slot->removed; });
            hasRemoved = false;
        }
    };

    // Removed slots are dropped only once the outermost notification is over,
    // also when an observer throws.
    struct NotifyScope {
        explicit NotifyScope(Slots& slots) : slots(slots) { ++slots.notifyDepth; }
        ~NotifyScope() {
            --slots.notifyDepth;
            slots.compactIfIdle();
        }
        NotifyScope(const NotifyScope&) = delete;
        NotifyScope& operator=(const NotifyScope&) = delete;
        Slots& slots;
    };

public:
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept
            : slots_(std::move(other.slots_)), id_(other.id_) {}
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                reset();
                slots_ = std::move(other.slots_);
                id_ = other.id_;
            }
            return *this;
        }
        ~Subscription() { reset(); }

        void reset() {
            if (auto slots = slots_.lock()) slots->remove(id_);
            slots_.reset();
        }

    private:
        friend class ChangeSignal;
        Subscription(std::weak_ptr<Slots> slots, std::uint64_t id)
            : slots_(std::move(slots)), id_(id) {}
        std::weak_ptr<Slots> slots_;
        std::uint64_t id_ = 0;
    };

    [[nodiscard]] Subscription subscribe(std::function<void()> observer) {
        std::uint64_t id = ++nextID_;
        slots_->entries.push_back(std::make_unique<Slot>(Slot{id, std::move(observer)}));
        return Subscription(slots_, id);
    }

    void notify() const {
        // Held here, so an observer that destroys the signal's owner does not
        // pull the slots away under this loop.
        std::shared_ptr<Slots> slots = slots_;
        const std::size_t existing = slots->entries.size();
        NotifyScope scope(*slots);
        for (std::size_t i = 0; i < existing; ++i) {
            Slot& slot = *slots->entries[i];
            if (!slot.removed) slot.observer();
        }
    }

private:
    std::shared_ptr<Slots> slots_ = std::make_shared<Slots>();
    std::uint64_t nextID_ = 0;
};

}  // namespace quorvel
