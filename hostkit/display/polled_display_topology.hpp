#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/task_runner.hpp"
#include "hostkit/display/display_topology.hpp"

namespace quorvel {

// One of the computer's monitors as a compositor lays it out, in points.
struct PolledMonitorRect {
    std::string name;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool primary = false;
};

// A topology of a compositor that tells the host of no monitor change it
// could wait on: a look once a second compares the reading with the last one
// reported, and the handler runs only when it differs. The monitors it lists
// by name get identifiers of their own, from `firstMonitorID`, kept while
// the topology lives, so they never meet the bridge's. Main actor only.
class PolledDisplayTopology : public DisplayTopology,
                              public std::enable_shared_from_this<PolledDisplayTopology> {
public:
    static constexpr std::chrono::seconds kLookInterval{1};
    static constexpr std::uint32_t firstMonitorID = 0x4000'0000;

    ~PolledDisplayTopology() override;
    PolledDisplayTopology(const PolledDisplayTopology&) = delete;
    PolledDisplayTopology& operator=(const PolledDisplayTopology&) = delete;

    void setChangeHandler(std::function<void()> handler) final;

protected:
    explicit PolledDisplayTopology(MainActor& mainActor);

    // Takes the first reading, which later ones are compared with, and looks
    // on from now; once, after the topology is held by a shared_ptr.
    void startLooking();
    std::uint32_t monitorID(const std::string& name);
    // The reading of `own` (the computer's monitors, none of the host's),
    // laid out from the one named `mainName`, else the primary one, else the
    // top-left one, under `mainDisplayID`; nothing listed when `own` is empty.
    DisplayTopologyReading readingOf(const std::vector<PolledMonitorRect>& own,
                                     const std::string& mainName, std::uint32_t mainDisplayID);

private:
    void scheduleLook();
    void look();

    MainActor& mainActor_;
    TaskHandle next_;
    std::function<void()> handler_;
    std::optional<DisplayTopologyReading> reported_;
    std::map<std::string, std::uint32_t> ids_;
    std::uint32_t nextID_ = firstMonitorID;
};

}  // namespace quorvel
