#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

// The host's view of the display backend before any receiver display exists:
// whether virtual displays can be made here (0 means usable; other codes name
// what is missing), how many displays the machine shows, the main display's
// size, and releasing every virtual display the backend made. Main actor only.
class VirtualDisplayRuntime {
public:
    struct MainDisplay {
        std::optional<std::uint32_t> displayID;
        double width = 0;
        double height = 0;
        bool operator==(const MainDisplay&) const = default;
    };

    virtual ~VirtualDisplayRuntime() = default;

    virtual std::int32_t runtimeCompatibilityCode() const = 0;
    bool isRuntimeAvailable() const { return runtimeCompatibilityCode() == 0; }

    virtual int onlineDisplayCount() const = 0;
    virtual MainDisplay mainDisplay() const = 0;
    virtual bool hasDisplays() const = 0;
    virtual void releaseAllDisplays() = 0;
};

// The Korean text of a runtime check code, ending with the code itself.
std::string virtualDisplayCompatibilityMessage(std::int32_t code);

// A software display inside the process: always usable, one main display of
// 1920 x 1080 points, never any virtual display of its own. It lets the host
// run on a machine without a display server.
class InProcessVirtualDisplayRuntime final : public VirtualDisplayRuntime {
public:
    std::int32_t runtimeCompatibilityCode() const override { return 0; }
    int onlineDisplayCount() const override { return 1; }
    MainDisplay mainDisplay() const override { return {std::uint32_t{1}, 1920, 1080}; }
    bool hasDisplays() const override { return false; }
    void releaseAllDisplays() override {}
};

}  // namespace quorvel
