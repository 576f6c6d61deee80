#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvel {

// Pointer motion as the cursor pipeline sees it: the global position in
// points and the event's source user data (kRemotePointerEventMarker for
// motion a receiver caused).
struct PointerMotion {
    double x = 0;
    double y = 0;
    std::int64_t userData = 0;
};

// The host's pointer motion, delivered on a thread of the source's own.
class PointerEventSource {
public:
    virtual ~PointerEventSource() = default;
    // Starts delivering motion; false when no source can be had here (no X
    // server, no permission). `onFailure` tells of a source that ended by
    // itself; both run on the source's thread.
    virtual bool start(std::function<void(const PointerMotion&)> onMotion,
                       std::function<void()> onFailure) = 0;
    // Stops delivering; when it returns, no callback runs any more.
    virtual void stop() = 0;
    // The pointer's global position now, nothing when it cannot be read.
    virtual std::optional<PointerMotion> currentPosition() = 0;
};

// X events carry no user data: the input injector notes here each position it
// is about to move the pointer to, and the X11 source marks a motion that lands
// on a noted position as a receiver's. Any thread.
class InjectedPointerMotionMarks {
public:
    void noteInjectedMotion(double x, double y) {
        std::lock_guard lock(mutex_);
        if (positions_.size() >= kLimit) positions_.erase(positions_.begin());
        positions_.push_back({x, y});
    }
    // True, once, for a motion to a noted position.
    bool takeMark(double x, double y) {
        std::lock_guard lock(mutex_);
        for (auto it = positions_.begin(); it != positions_.end(); ++it) {
            if (it->first == x && it->second == y) {
                positions_.erase(it);
                return true;
            }
        }
        return false;
    }

private:
    static constexpr std::size_t kLimit = 64;
    std::mutex mutex_;
    std::vector<std::pair<double, double>> positions_;
};

}  // namespace quorvel
