#include "app/model/host_state_publisher.hpp"

namespace quorvel {

HostStatePublisher::HostStatePublisher(MainActor& mainActor) : mainActor_(mainActor) {}

void HostStatePublisher::scheduleNotification() {
    if (shared_->notificationPending) return;
    shared_->notificationPending = true;
    mainActor_.post([weak = std::weak_ptr<Shared>(shared_)] {
        auto shared = weak.lock();
        if (!shared) return;
        // Cleared first: an observer that publishes while notified gets a
        // notification of its own in a later turn.
        shared->notificationPending = false;
        shared->changes.notify();
    });
}

}  // namespace quorvel
