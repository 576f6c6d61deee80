#pragma once

#include <cmath>
#include <functional>

#include "hostkit/display/display_topology.hpp"
#include "hostkit/display/virtual_display_runtime.hpp"

namespace quorvel {

// The main display of the display runtime alone, for a host whose platform
// gives no view of the computer's monitors: nothing ever changes. Main actor
// only.
class RuntimeMainDisplayTopology final : public DisplayTopology {
public:
    explicit RuntimeMainDisplayTopology(const VirtualDisplayRuntime& runtime) : runtime_(runtime) {}

    DisplayTopologyReading read() override {
        const VirtualDisplayRuntime::MainDisplay main = runtime_.mainDisplay();
        auto extent = [](double value) {
            const double rounded = std::isfinite(value) ? std::round(value) : 1.0;
            return static_cast<std::int32_t>(std::max(1.0, std::min(rounded, 1.0e9)));
        };
        DisplayTopologyReading reading;
        reading.mainDisplayID = main.displayID;
        reading.mainWidth = extent(main.width);
        reading.mainHeight = extent(main.height);
        return reading;
    }
    void setChangeHandler(std::function<void()>) override {}

private:
    const VirtualDisplayRuntime& runtime_;
};

}  // namespace quorvel
