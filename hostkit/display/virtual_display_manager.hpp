#pragma once

#include <chrono>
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

class BlockingWorker;

// A receiver's virtual display as the manager keeps it.
struct ManagedVirtualDisplay {
    DeviceID id;
    std::uint32_t displayID = 0;
    std::string name;
    DisplayMode mode;
    bool operator==(const ManagedVirtualDisplay&) const = default;
};

using VirtualDisplayCreationResult = std::variant<ManagedVirtualDisplay, VirtualDisplayError>;

// Where a virtual display bridge's calls run.
enum class VirtualDisplayBridgeThread {
    // On the main actor, each call answering at once: a display system that
    // answers promptly (the software displays).
    mainActor,
    // On a thread of the manager's own, in order, each answer posted back to
    // the main actor: a display server another client may hold for seconds
    // (an X server under XGrabServer), which the main actor must never wait
    // on.
    own,
};

// Owns the virtual extended displays of the display receivers: at most 4,
// one per receiver, each created through the bridge it owns and handed out
// once the display system lists it online. It also applies arrangements and
// answers the model's runtime questions. Main actor only: every method must
// be called on `mainActor`, and completions run there, always from a task of
// their own (never inside the call that asked). While it has displays on a
// bridge that reports changes made by others, it collects them every 100 ms
// and tells its owner through onDisplayLost and onDisplayChanged.
//
// With a bridge thread of its own the manager never calls the bridge on the
// main actor: the runtime code, the main display, the online count and
// whether the bridge still holds displays are what the bridge last told
// (read at construction, after each change the manager asked for, and once
// a second), a creation completes once the bridge made it and saw it online,
// a release is handed on and counts at once, and an arrangement is checked
// for duplicate identifiers at once and applied after: a step the display
// system refuses is told through onArrangementFailed instead of thrown. The
// bridge is destroyed on that thread, after everything asked of it, before
// the manager's destructor returns.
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
    // With a bridge thread of its own: an arrangement the display system
    // refused, which then left the displays where they were.
    std::function<void(const VirtualDisplayError&)> onArrangementFailed;

    static constexpr std::chrono::seconds bridgeLookInterval{1};

    VirtualDisplayManager(
        TaskRunner& mainActor, std::unique_ptr<VirtualDisplayBridge> bridge,
        VirtualDisplayBridgeThread thread = VirtualDisplayBridgeThread::mainActor);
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
    // VirtualDisplayError (layoutConfigurationFailed; with a bridge thread of
    // its own, onArrangementFailed instead); after a refused step no origin
    // of the arrangement takes effect.
    void applyArrangement(const DisplayLayout& layout, bool permanently);

    const std::map<DeviceID, ManagedVirtualDisplay>& displays() const { return displays_; }
    // With a bridge thread of its own the bridge is that thread's: the main
    // actor may ask what it is, not call it.
    VirtualDisplayBridge& bridge() { return *bridge_; }

    // The descriptor a receiver's display is created with.
    static VirtualDisplayRequest requestFor(const ReceiverDescriptor& receiver,
                                            const DisplayMode& mode, std::uint32_t pixelsPerInch);
    static std::uint32_t serialNumber(const DeviceID& receiver);

private:
    struct Wait {
        ManagedVirtualDisplay display;  // displayID 0 while the bridge makes it
        std::uint64_t creation = 0;     // tells a later creation of the receiver apart
        int attempts = 0;
        TaskHandle check;
        std::vector<CreationCompletion> completions;
    };
    // What the main actor knows of the bridge without asking it.
    struct BridgeLook {
        std::int32_t runtimeCode = 0;
        MainDisplay mainDisplay;
        int onlineDisplayCount = 0;
        bool hasDisplays = false;
    };
    struct Alive {};

    // Runs `work` on the bridge where its calls run, then `then` with the
    // answer on the main actor unless the manager is gone; `looks` reads the
    // bridge's state after the work.
    template <class Work, class Then>
    void onBridge(Work work, Then then, bool looks);
    void onBridge(std::function<void(VirtualDisplayBridge&)> work);
    static BridgeLook lookAt(VirtualDisplayBridge& bridge);
    void lookAgainLater();
    void created(const DeviceID& receiver, std::uint64_t creation,
                 VirtualDisplayBridge::Creation made);
    void checkOnline(const DeviceID& receiver);
    void checked(const DeviceID& receiver, std::uint64_t creation, bool online);
    void finishWait(const DeviceID& receiver, VirtualDisplayCreationResult result);
    void complete(CreationCompletion completion, VirtualDisplayCreationResult result);
    void watchDisplayChanges();
    void collectDisplayChanges();
    void takeChanges(const std::vector<VirtualDisplayChange>& changes);
    // Throws VirtualDisplayError; the caller checked the identifiers.
    static void arrange(VirtualDisplayBridge& bridge, const DisplayLayout& layout,
                        bool permanently);

    TaskRunner& mainActor_;
    std::unique_ptr<VirtualDisplayBridge> bridge_;
    std::shared_ptr<BlockingWorker> worker_;  // the bridge's own thread, when it has one
    BridgeLook look_;                         // with its own thread
    std::map<DeviceID, ManagedVirtualDisplay> displays_;
    std::map<DeviceID, Wait> waits_;
    std::uint64_t nextCreation_ = 0;
    TaskHandle changeWatch_;
    TaskHandle lookTimer_;
    bool watchingChanges_ = false;
    bool collectingChanges_ = false;
    // Answers posted back from the bridge's thread hold it weakly.
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
};

}  // namespace quorvel
