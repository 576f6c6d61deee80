#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/display/display_layout.hpp"
#include "core/display/display_mode.hpp"
#include "core/protocol/receiver_descriptor.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/display/virtual_display_bridge.hpp"
#include "hostkit/display/virtual_display_error.hpp"
#include "hostkit/display/virtual_display_runtime.hpp"

namespace quorvel {

// A receiver's virtual display as the manager keeps it.
struct ManagedVirtualDisplay {
    DeviceID id;
    std::uint32_t displayID = 0;
    std::string name;
    DisplayMode mode;
    bool operator==(const ManagedVirtualDisplay&) const = default;
};

using VirtualDisplayCreationResult = std::variant<ManagedVirtualDisplay, VirtualDisplayError>;

// Owns the virtual extended displays of the display receivers: at most 4,
// one per receiver, each created through the bridge it owns and handed out
// once the display system lists it online. It also applies arrangements and
// answers the model's runtime questions. Main actor only: every method must
// be called on `mainActor`, and completions run there, always from a task of
// their own (never inside the call that asked). While it has displays on a
// bridge that reports changes made by others, it collects them every 100 ms
// and tells its owner through onDisplayLost and onDisplayChanged.
class VirtualDisplayManager final : public VirtualDisplayRuntime {
public:
    static constexpr std::size_t maximumDisplayCount = 4;
    // A new display is looked for every 10 ms, 200 times, then once more.
    static constexpr int onlineWaitAttempts = 200;
    static constexpr std::chrono::milliseconds onlineWaitInterval{10};

    static constexpr std::chrono::milliseconds displayChangeInterval{100};

    using CreationCompletion = std::function<void(VirtualDisplayCreationResult)>;

    // On the main actor, from a task of the manager's own. A lost display
    // vanished or no longer lies wholly inside the screen; it stays the
    // receiver's until released (a release still answers true). A changed
    // display is online at the place and size given, also after it was lost.
    std::function<void(const ManagedVirtualDisplay&)> onDisplayLost;
    // A lost display whose output a monitor plugged in took; onDisplayLost
    // where this is not set.
    std::function<void(const ManagedVirtualDisplay&)> onDisplayTakenByMonitor;
    std::function<void(const ManagedVirtualDisplay&, const VirtualDisplayChange&)> onDisplayChanged;

    VirtualDisplayManager(TaskRunner& mainActor, std::unique_ptr<VirtualDisplayBridge> bridge);
    ~VirtualDisplayManager() override;
    VirtualDisplayManager(const VirtualDisplayManager&) = delete;
    VirtualDisplayManager& operator=(const VirtualDisplayManager&) = delete;

    std::int32_t runtimeCompatibilityCode() const override;
    int onlineDisplayCount() const override;
    MainDisplay mainDisplay() const override;
    // True while a display exists or one is being waited for.
    bool hasDisplays() const override;
    // Ends every display and every wait; waiting creations complete with
    // creationFailed stage 8.
    void releaseAllDisplays() override;

    // A receiver that already has a display gets it back whatever `mode`; a
    // receiver whose display is still coming online joins that wait. Waiting
    // creations count toward the limit of 4, which is checked first.
    void createDisplay(const ReceiverDescriptor& receiver, const DisplayMode& mode,
                       std::uint32_t pixelsPerInch, CreationCompletion completion);
    // True when a display (or a wait for one) of the receiver ended; a
    // `displayID` of an older display changes nothing. A cancelled wait
    // completes its creations with creationFailed stage 8.
    bool releaseDisplay(const DeviceID& receiver, std::optional<std::uint32_t> displayID);
    // Throws DisplayLayoutError (duplicate system displays) or
    // VirtualDisplayError (layoutConfigurationFailed); after a refused step no
    // origin of the arrangement takes effect.
    void applyArrangement(const DisplayLayout& layout, bool permanently);

    const std::map<DeviceID, ManagedVirtualDisplay>& displays() const { return displays_; }
    VirtualDisplayBridge& bridge() { return *bridge_; }

    // The descriptor a receiver's display is created with.
    static VirtualDisplayRequest requestFor(const ReceiverDescriptor& receiver,
                                            const DisplayMode& mode, std::uint32_t pixelsPerInch);
    static std::uint32_t serialNumber(const DeviceID& receiver);

private:
    struct Wait {
        ManagedVirtualDisplay display;
        int attempts = 0;
        TaskHandle check;
        std::vector<CreationCompletion> completions;
    };

    void checkOnline(const DeviceID& receiver);
    void finishWait(const DeviceID& receiver, VirtualDisplayCreationResult result);
    void complete(CreationCompletion completion, VirtualDisplayCreationResult result);
    void watchDisplayChanges();
    void collectDisplayChanges();

    TaskRunner& mainActor_;
    std::unique_ptr<VirtualDisplayBridge> bridge_;
    std::map<DeviceID, ManagedVirtualDisplay> displays_;
    std::map<DeviceID, Wait> waits_;
    TaskHandle changeWatch_;
    bool watchingChanges_ = false;
};

}  // namespace quorvel
