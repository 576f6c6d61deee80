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

}  // namespace quorvel
