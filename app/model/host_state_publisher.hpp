#pragma once

#include <memory>
#include <utility>

#include "app/model/change_signal.hpp"
#include "app/model/host_published_state.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

// The narrow door through which controllers change what the model shows:
// `publish(mutator)` applies the change at once (a controller reads its own
// write straight back) and makes sure that one change notification follows in
// a later main-actor task, however many publishes this turn makes. Views so
// render once per turn and never see a half-made change. The notification
// dies with the publisher. Main actor only.
class HostStatePublisher {
public:
    explicit HostStatePublisher(MainActor& mainActor);
    HostStatePublisher(const HostStatePublisher&) = delete;
    HostStatePublisher& operator=(const HostStatePublisher&) = delete;

    const HostPublishedState& state() const {
        QUORVEL_ASSERT_ON_QUEUE(mainActor_);
        return shared_->state;
    }
    ChangeSignal& changes() {
        QUORVEL_ASSERT_ON_QUEUE(mainActor_);
        return shared_->changes;
    }

    template <typename Mutator>
    void publish(Mutator&& mutator) {
        QUORVEL_ASSERT_ON_QUEUE(mainActor_);
        std::forward<Mutator>(mutator)(shared_->state);
        scheduleNotification();
    }

private:
    struct Shared {
        HostPublishedState state;
        ChangeSignal changes;
        bool notificationPending = false;
    };

    void scheduleNotification();

    MainActor& mainActor_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace quorvel
