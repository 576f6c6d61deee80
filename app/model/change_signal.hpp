#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quorvel {

// Tells observers that published state changed; they then read the new state.
// A Subscription ends its observation when dropped, so an observer that goes
// away is never called. Main actor only.
class ChangeSignal {
    struct Slot {
        std::uint64_t id;
        std::function<void()> observer;
    };
    using Slots = std::vector<Slot>;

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
            if (auto slots = slots_.lock()) {
                std::erase_if(*slots, [id = id_](const Slot& slot) { return slot.id == id; });
            }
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
        slots_->push_back(Slot{id, std::move(observer)});
        return Subscription(slots_, id);
    }

    void notify() const {
        // A copy, so an observer may subscribe or unsubscribe while notified.
        Slots slots = *slots_;
        for (const auto& slot : slots) slot.observer();
    }

private:
    std::shared_ptr<Slots> slots_ = std::make_shared<Slots>();
    std::uint64_t nextID_ = 0;
};

}  // namespace quorvel
