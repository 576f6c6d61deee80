#include "hostkit/display/software_display_painter.hpp"

#include <algorithm>

namespace quorvel {

SoftwareDisplayPainter::SoftwareDisplayPainter(const SoftwareVirtualDisplayBridge& bridge,
                                               int framesPerSecond)
    : bridge_(bridge),
      interval_(std::chrono::nanoseconds(1'000'000'000) / std::max(1, framesPerSecond)),
      thread_([this] { run(); }) {}

SoftwareDisplayPainter::~SoftwareDisplayPainter() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

std::uint64_t SoftwareDisplayPainter::paintedFrames(std::uint32_t displayID) const {
    std::lock_guard guard(mutex_);
    auto found = frames_.find(displayID);
    return found == frames_.end() ? 0 : found->second;
}

void SoftwareDisplayPainter::run() {
    auto deadline = std::chrono::steady_clock::now();
    std::unique_lock guard(mutex_);
    while (!stopping_) {
        guard.unlock();
        paintAll();
        guard.lock();
        deadline += interval_;
        const auto now = std::chrono::steady_clock::now();
        // A machine too busy to keep up paints the next frame now, not the
        // missed ones in a burst.
        if (deadline < now) deadline = now;
        wake_.wait_until(guard, deadline, [this] { return stopping_; });
    }
}

void SoftwareDisplayPainter::paintAll() {
    auto ids = bridge_.displayIDs();
    // The main display moves too once a mirrored receiver captures it.
    if (bridge_.madeMainDisplay()) ids.push_back(SoftwareVirtualDisplayBridge::mainDisplayID);
    std::map<std::uint32_t, std::uint64_t> next;
    {
        std::lock_guard guard(mutex_);
        for (std::uint32_t id : ids) {
            auto found = frames_.find(id);
            next[id] = found == frames_.end() ? 0 : found->second;
        }
    }
    for (auto& [id, frame] : next) {
        const auto display = bridge_.display(id);
        if (!display) continue;
        display->drawFrame(frame);
        ++frame;
    }
    std::lock_guard guard(mutex_);
    // Displays that went away are forgotten; identifiers are never reused.
    frames_ = std::move(next);
}

}  // namespace quorvel
