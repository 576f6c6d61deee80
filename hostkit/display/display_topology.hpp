#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One of the computer's own monitors other than the main display, in points
// relative to the main display's top-left corner. Relative, because X moves
// every monitor when its screen grows or the host arranges its displays; in
// absolute coordinates each arrangement would look like a monitor change.
struct DisplayTopologyMonitor {
    std::uint32_t displayID = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 1;  // at least 1
    std::int32_t height = 1;
    // Shows what another monitor shows: its rectangle equals the main
    // display's, or that of a monitor with a smaller identifier.
    bool mirrors = false;
    bool operator==(const DisplayTopologyMonitor&) const = default;
};

// The computer's monitors at one look, or why they could not be listed.
struct DisplayTopologyReading {
    // 0: listed; otherwise the platform's code (13: the display server's
    // connection is gone, 12: a Wayland session, which is not read).
    std::int32_t failureCode = 0;
    // Absent when the display system names no monitor (the screen alone).
    std::optional<std::uint32_t> mainDisplayID;
    // The main display's name as the display system gives it: the one value
    // of it that stays the same across server runs.
    std::string mainDisplayName;
    std::int32_t mainWidth = 0;  // points
    std::int32_t mainHeight = 0;
    std::vector<DisplayTopologyMonitor> others;  // by displayID, ascending

    bool enumerationFailed() const { return failureCode != 0; }
    bool operator==(const DisplayTopologyReading&) const = default;
};

// The computer's own monitors, as the display layout places receiver
// displays beside them. Displays the host made itself never appear, and
// their creation, arrangement and release are no change. read() asks the
// display system now; the change handler runs after another client changed
// the monitors, once per burst of changes. Main actor only.
class DisplayTopology {
public:
    virtual ~DisplayTopology() = default;

    virtual DisplayTopologyReading read() = 0;
    virtual void setChangeHandler(std::function<void()> handler) = 0;
};

}  // namespace quorvel
