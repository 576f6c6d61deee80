#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/display/virtual_display_runtime.hpp"

namespace quorvel {

// The values a new virtual display is described with, as monitors and window
// managers see them. Plain value; any thread.
struct VirtualDisplayDescriptor {
    struct Chromaticity {
        double x = 0;
        double y = 0;
        bool operator==(const Chromaticity&) const = default;
    };

    std::string name;
    std::uint32_t maxPixelsWide = 0;
    std::uint32_t maxPixelsHigh = 0;
    double widthMillimetres = 0;
    double heightMillimetres = 0;
    std::uint32_t serialNumber = 0;
    std::uint32_t productID = 0;
    std::uint32_t vendorID = 0x1F9;
    Chromaticity whitePoint{0.3125, 0.3291};
    Chromaticity bluePrimary{0.1494, 0.0557};
    Chromaticity greenPrimary{0.2559, 0.6983};
    Chromaticity redPrimary{0.6797, 0.3203};
    // The one mode of the display: its size in points, which is the pixel
    // size on a display without hiDPI.
    bool hiDPI = false;
    std::uint32_t modeWidth = 0;
    std::uint32_t modeHeight = 0;
    double refreshRate = 0;

    bool operator==(const VirtualDisplayDescriptor&) const = default;
};

struct VirtualDisplayRequest {
    std::optional<std::string> name;  // "Quorvel" when absent
    std::uint32_t width = 0;          // pixels
    std::uint32_t height = 0;
    std::uint32_t pixelsPerInch = 0;  // raised to at least 72 for the physical size
    bool hiDPI = false;
    std::uint32_t serialNumber = 0;
    double refreshRate = 0;
    std::uint32_t modeWidth = 0;  // points
    std::uint32_t modeHeight = 0;
};

// The physical size follows the pixel density; a density below 72 (0 included)
// counts as 72 so no display claims to be kilometres wide.
VirtualDisplayDescriptor makeVirtualDisplayDescriptor(const VirtualDisplayRequest& request);

// Runtime check codes of a backend: 0 usable, otherwise what is missing.
namespace virtual_display_runtime_code {
inline constexpr std::int32_t available = 0;
inline constexpr std::int32_t noRandr = 10;
inline constexpr std::int32_t randrTooOld = 11;
inline constexpr std::int32_t waylandSession = 12;
inline constexpr std::int32_t connectionLost = 13;
// The same codes as a Wayland compositor answers them: an interface or the
// stream service it needs is missing, or the compositor is too old.
inline constexpr std::int32_t interfaceMissing = 10;
inline constexpr std::int32_t compositorTooOld = 11;
}  // namespace virtual_display_runtime_code

// Where a creation stopped; each failure undoes the steps before it.
namespace virtual_display_creation_stage {
inline constexpr std::int32_t none = 0;
inline constexpr std::int32_t runtimeOrSize = 1;
inline constexpr std::int32_t naming = 2;
inline constexpr std::int32_t room = 3;
inline constexpr std::int32_t identifier = 4;
inline constexpr std::int32_t settings = 5;
inline constexpr std::int32_t mode = 6;
inline constexpr std::int32_t refused = 7;
inline constexpr std::int32_t neverOnline = 8;
}  // namespace virtual_display_creation_stage

// A display of the bridge's own as the display system lists it after a change
// the bridge did not make: a settings daemon that reapplies its layout may
// delete the monitor or shrink the screen under it.
struct VirtualDisplayChange {
    std::uint32_t displayID = 0;
    bool online = false;  // listed, at least 1 x 1 pixels and wholly inside the screen
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Offline because a monitor was plugged into the output showing it: the
    // person's monitor has the connector now.
    bool takenByMonitor = false;
    bool operator==(const VirtualDisplayChange&) const = default;
};

// The display system underneath the virtual display manager: it makes and
// ends virtual displays, answers whether one is online, and moves displays in
// one configuration at a time. Implementations keep every display they made
// until it is released or they are destroyed (which releases the rest). Only
// the manager uses a bridge, from the main actor; implementations say which
// of their parts other threads may read.
class VirtualDisplayBridge {
public:
    struct Creation {
        std::uint32_t displayID = 0;    // 0 when the creation failed
        std::int32_t failureStage = 0;  // 0 after a success
    };
    using MainDisplay = VirtualDisplayRuntime::MainDisplay;

    virtual ~VirtualDisplayBridge() = default;

    virtual std::int32_t checkRuntime() = 0;
    virtual Creation createDisplay(const VirtualDisplayDescriptor& descriptor) = 0;
    // One look: the display is listed online and at least 1 x 1 pixels.
    virtual bool isDisplayOnline(std::uint32_t displayID) = 0;
    // An identifier the bridge did not make, or made and released, changes
    // nothing.
    virtual void releaseDisplay(std::uint32_t displayID) = 0;
    virtual void releaseAllDisplays() = 0;
    virtual bool hasDisplays() const = 0;

    virtual int onlineDisplayCount() = 0;
    virtual MainDisplay mainDisplay() = 0;

    // An arrangement: begin records the state, configureOrigin checks and
    // notes a target, complete applies them all; cancel, or a failed
    // complete, leaves the state recorded at begin. Statuses: 0 is success.
    virtual std::int32_t beginConfiguration() = 0;
    virtual std::int32_t configureOrigin(std::uint32_t displayID, std::int32_t x,
                                         std::int32_t y) = 0;
    virtual std::int32_t completeConfiguration(bool permanently) = 0;
    virtual void cancelConfiguration() = 0;

    // Whether the display system tells the bridge of changes made by others;
    // the manager then collects them while it has displays.
    virtual bool reportsDisplayChanges() const { return false; }
    // Each display of the bridge whose state differs from the last one made
    // or reported, once per difference. Cheap when nothing changed: a bridge
    // asks the display system only after it told of a change, or now and then.
    virtual std::vector<VirtualDisplayChange> takeDisplayChanges() { return {}; }
};

}  // namespace quorvel
