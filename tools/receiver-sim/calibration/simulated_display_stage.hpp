#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "core/display/display_layout.hpp"
#include "core/support/device_id.hpp"
#include "tools/receiver-sim/calibration/calibration_scene.hpp"

namespace quorvel {

// Where the simulated displays of one world really stand, in points, and how
// large each shows its picture now: what the simulated calibration camera
// photographs. A display's size follows the mode of the stream its host
// configured, so the picture matches the host's idea of each display.
// Receivers on different queues share it: every member is guarded.
class SimulatedDisplayStage {
public:
    // The display's true top-left corner and its size before any stream.
    void place(const DeviceID& display, DisplayPoint origin, DisplaySize size) {
        std::lock_guard lock(mutex_);
        displays_[display] = {display, size, origin};
    }
    // The display shows a stream of `size` points; a display not placed on
    // the stage stays off it.
    void resize(const DeviceID& display, DisplaySize size) {
        std::lock_guard lock(mutex_);
        if (auto found = displays_.find(display); found != displays_.end())
            found->second.size = size;
    }
    std::optional<SceneDisplay> display(const DeviceID& display) const {
        std::lock_guard lock(mutex_);
        const auto found = displays_.find(display);
        if (found == displays_.end()) return std::nullopt;
        return found->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<DeviceID, SceneDisplay> displays_;
};

}  // namespace quorvel
