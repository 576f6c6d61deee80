#pragma once

#include <cstdint>
#include <functional>

#include "hostkit/display/display_topology.hpp"

namespace quorvel {

// The software display backend's computer: its main display alone, which
// never changes. With a failure code (12 in a Wayland session) every read
// fails with it. Main actor only.
class SoftwareDisplayTopology final : public DisplayTopology {
public:
    static constexpr const char* mainDisplayName = "Quorvel software display";

    explicit SoftwareDisplayTopology(std::int32_t failureCode = 0) : failureCode_(failureCode) {}

    DisplayTopologyReading read() override;
    void setChangeHandler(std::function<void()>) override {}

private:
    std::int32_t failureCode_;
};

}  // namespace quorvel
