#pragma once

#include <functional>
#include <utility>

#include "hostkit/display/display_topology.hpp"

namespace quorvel::test {

// The main display alone, named "DP-1", with identifier 1.
inline DisplayTopologyReading mainDisplayOnly(std::int32_t width = 1920,
                                              std::int32_t height = 1080) {
    DisplayTopologyReading reading;
    reading.mainDisplayID = 1;
    reading.mainDisplayName = "DP-1";
    reading.mainWidth = width;
    reading.mainHeight = height;
    return reading;
}

// A computer whose monitors a test sets: change() swaps the reading and
// tells the handler, as another client's monitor change would.
class ScriptedDisplayTopology final : public DisplayTopology {
public:
    explicit ScriptedDisplayTopology(DisplayTopologyReading reading = mainDisplayOnly())
        : reading_(std::move(reading)) {}

    DisplayTopologyReading read() override {
        ++reads_;
        return reading_;
    }
    void setChangeHandler(std::function<void()> handler) override { handler_ = std::move(handler); }

    // Replaces the reading without telling anyone.
    void set(DisplayTopologyReading reading) { reading_ = std::move(reading); }
    void change(DisplayTopologyReading reading) {
        reading_ = std::move(reading);
        if (handler_) handler_();
    }
    DisplayTopologyReading& reading() { return reading_; }
    int reads() const { return reads_; }

private:
    DisplayTopologyReading reading_;
    std::function<void()> handler_;
    int reads_ = 0;
};

}  // namespace quorvel::test
