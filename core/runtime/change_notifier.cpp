/*
 * Keeps the callbacks in a map under one mutex, in a state that the notifier owns and its watches
 * hold weakly, so a handle may outlive the notifier.
 */
#include "core/runtime/change_notifier.hpp"

#include <map>
#include <mutex>

namespace quorvel {

struct ChangeNotifier::State {
    std::mutex lock;
    // Keyed by rising id, so callbacks run in the order they were registered.
    std::map<std::uint64_t, std::function<void()>> watchers;
    std::uint64_t nextID = 0;
};

ChangeNotifier::Watch::Watch(std::weak_ptr<State> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

ChangeNotifier::Watch::~Watch() {
    // Once the notifier is gone its callbacks are gone too, and nothing is left to erase.
    if (auto state = state_.lock()) {
        std::lock_guard guard(state->lock);
        state->watchers.erase(id_);
    }
}

ChangeNotifier::ChangeNotifier() : state_(std::make_shared<State>()) {}

ChangeNotifier::~ChangeNotifier() = default;

std::unique_ptr<ChangeNotifier::Watch> ChangeNotifier::watch(std::function<void()> changed) const {
    std::lock_guard guard(state_->lock);
    const std::uint64_t id = state_->nextID++;
    state_->watchers.emplace(id, std::move(changed));
    return std::unique_ptr<Watch>(new Watch(state_, id));
}

void ChangeNotifier::notify() const {
    std::lock_guard guard(state_->lock);
    for (const auto& [id, changed] : state_->watchers) changed();
}

}  // namespace quorvel
