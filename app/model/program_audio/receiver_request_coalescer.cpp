/*
 * Applies a receiver's request at once or parks it in the task map, judging by when that
 * receiver's last effect ran. Both paths record the instant they ran, so the next wait is measured
 * from it.
 */
#include "app/model/program_audio/receiver_request_coalescer.hpp"

#include <utility>

#include "core/runtime/task_runner.hpp"

namespace quorvel {

void ReceiverRequestCoalescer::submit(const DeviceID& receiver, std::function<void()> apply) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    const std::uint64_t now = mainActor_.now();
    const auto interval = static_cast<std::uint64_t>(std::chrono::nanoseconds(kInterval).count());
    // Instants older than the interval hold nothing back any more.
    std::erase_if(lastAppliedAt_, [&](const auto& entry) {
        return entry.first != receiver && now - entry.second >= interval &&
               !waiting_.contains(entry.first);
    });
    const auto last = lastAppliedAt_.find(receiver);
    if ((last == lastAppliedAt_.end() || now - last->second >= interval) &&
        !waiting_.contains(receiver)) {
        // Recorded before the call, so a request submitted from inside `apply` already has to
        // wait.
        lastAppliedAt_[receiver] = now;
        apply();
        return;
    }
    // With effects applied at 0 ms, a request at 100 ms waits 150 ms and its replacement at 200 ms
    // waits 50 ms: replacing never moves the due time.
    const std::uint64_t due = last == lastAppliedAt_.end() ? now : last->second + interval;
    waiting_.schedule(receiver, std::chrono::nanoseconds(due > now ? due - now : 0),
                      [this, receiver, apply = std::move(apply)] {
                          lastAppliedAt_[receiver] = mainActor_.now();
                          apply();
                      });
}

}  // namespace quorvel
