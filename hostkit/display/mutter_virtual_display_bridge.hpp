#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/display/mutter_bus.hpp"
#include "hostkit/display/mutter_display_stream.hpp"
#include "hostkit/display/virtual_display_bridge.hpp"

namespace quorvel {

// Virtual displays of GNOME's Mutter. Each display is a RemoteDesktop session
// with a ScreenCast session linked to it, recording a virtual monitor
// (`RecordVirtual`, the cursor as metadata); once the stream's node is
// announced the bridge connects a consumer to it through the injected
// factory and keeps it while the display lives: Mutter makes the monitor only
// when a consumer negotiates, and only then lists its connector. Display
// identifiers are the bridge's own (Mutter reuses "Meta-N"): 1 is the
// computer's main display, displays count from 2 and are never reused.
// Releasing a display stops its session; Mutter also ends the sessions of a
// client that left the bus, so a crashed host leaves no monitor behind.
// Arrangements go through ApplyMonitorsConfig for this login only (method 1:
// never the persistent one, which writes the person's monitors.xml), shifted
// so that no monitor stands at a negative place; Mutter's refusal is the
// status. In the logical layout mode a hiDPI display has its pixel size at
// scale 2; in the physical one (the default) its size in points at scale 1,
// as under X. A session Mutter closed (the shell's indicator can end one) and
// Mutter's own relayouts are told through takeDisplayChanges. Main actor
// only, but stream() and streamPath() may be called from any thread.
class MutterVirtualDisplayBridge final : public VirtualDisplayBridge {
public:
    static constexpr std::uint32_t mainDisplayID = 1;
    // The ScreenCast version that first records virtual monitors.
    static constexpr std::int32_t firstRecordVirtualVersion = 3;

    // Statuses of an arrangement: Mutter refused its geometry (monitors not
    // adjacent, a scale the mode does not allow), the state it was based on
    // changed meanwhile, it was accepted but does not read back, or the
    // display is not the bridge's.
    static constexpr std::int32_t statusUnknownDisplay = 1;
    static constexpr std::int32_t statusRefused = 2;
    static constexpr std::int32_t statusStale = 3;
    static constexpr std::int32_t statusNotApplied = 4;

    struct Options {
        // The session bus Mutter serves; by default this process's.
        std::optional<std::string> busAddress;
        MutterDisplayStreamFactory streamFactory;
        // How long a creation waits for the stream's node, and then for the
        // monitor; generous, as a loaded machine is slow to negotiate.
        std::chrono::milliseconds nodeTimeout{10000};
        std::chrono::milliseconds monitorTimeout{10000};
        std::chrono::milliseconds callTimeout{5000};
    };

    // The runtime code of the Mutter on that bus: nothing when neither of its
    // recording services is there; 10 when one of them, or the PipeWire
    // daemon in `runtimeDirectory` (where Mutter's streams are), is missing;
    // 11 when ScreenCast cannot record a virtual monitor; 13 when Mutter
    // stops answering in between.
    static std::optional<std::int32_t> probe(const std::optional<std::string>& busAddress,
                                             const std::optional<std::string>& runtimeDirectory);

    explicit MutterVirtualDisplayBridge(Options options);
    ~MutterVirtualDisplayBridge() override;
    MutterVirtualDisplayBridge(const MutterVirtualDisplayBridge&) = delete;
    MutterVirtualDisplayBridge& operator=(const MutterVirtualDisplayBridge&) = delete;

    std::int32_t checkRuntime() override;
    Creation createDisplay(const VirtualDisplayDescriptor& descriptor) override;
    bool isDisplayOnline(std::uint32_t displayID) override;
    void releaseDisplay(std::uint32_t displayID) override;
    void releaseAllDisplays() override;
    bool hasDisplays() const override { return !displays_.empty(); }
    int onlineDisplayCount() override;
    MainDisplay mainDisplay() override;

    std::int32_t beginConfiguration() override;
    std::int32_t configureOrigin(std::uint32_t displayID, std::int32_t x, std::int32_t y) override;
    std::int32_t completeConfiguration(bool permanently) override;
    void cancelConfiguration() override;

    bool reportsDisplayChanges() const override { return true; }
    std::vector<VirtualDisplayChange> takeDisplayChanges() override;

    // The connector Mutter shows a display of the bridge on.
    std::optional<std::string> connector(std::uint32_t displayID) const;
    // Whether the connector is one of the bridge's displays.
    bool ownsConnector(const std::string& connector) const;
    // The computer's own monitor the layout starts from; empty until known.
    const std::string& mainConnector() const { return mainConnector_; }
    // The consumer of a display's stream; any thread.
    std::shared_ptr<MutterDisplayStream> stream(std::uint32_t displayID) const;
    // The object path of a display's stream and of its RemoteDesktop
    // session, which input for the display names; any thread.
    struct StreamAddress {
        std::string remoteDesktopSession;
        std::string stream;
        bool operator==(const StreamAddress&) const = default;
    };
    std::optional<StreamAddress> streamAddress(std::uint32_t displayID) const;
    // The D-Bus error of the last refused arrangement, for the log.
    const MutterBus::Error& lastArrangementError() const { return arrangementError_; }

private:
    struct Session;
    struct Display {
        std::unique_ptr<Session> session;
        std::string connector;
        std::int32_t pixelWidth = 0, pixelHeight = 0;
        double scale = 1;
        // As the bridge last made or arranged it, relative to the main
        // display's top-left corner.
        std::int32_t x = 0, y = 0, width = 0, height = 0;
    };
    struct Configuration {
        MutterDisplayState state;
        std::map<std::uint32_t, std::pair<std::int32_t, std::int32_t>> targets;
    };

    bool mutterPresent();
    std::optional<MutterDisplayState> readState();
    void noteMain(const MutterDisplayState& state);
    const MutterDisplayState::LogicalMonitor* mainLogical(const MutterDisplayState& state) const;
    // The display's place and size as Mutter lists it, relative to the main
    // display; offline when its connector, mode or stream is gone.
    VirtualDisplayChange observe(std::uint32_t displayID, const Display& display,
                                 const std::optional<MutterDisplayState>& state) const;
    std::int32_t apply(const MutterDisplayState& state,
                       const std::vector<MutterDisplayState::LogicalMonitor>& layout);
    void stop(Session& session);

    Options options_;
    MutterBus bus_;
    std::optional<std::string> screenCastOwner_;
    std::optional<std::string> remoteDesktopOwner_;
    std::optional<std::string> displayConfigOwner_;
    std::int32_t code_ = virtual_display_runtime_code::connectionLost;
    MutterSlot monitorsChanged_;
    std::vector<MutterSlot> ownerWatches_;
    // Set by Mutter's signals: a session closed or the monitors changed.
    bool dirty_ = false;
    std::uint32_t nextID_ = 2;
    std::map<std::uint32_t, Display> displays_;
    std::string mainConnector_;
    std::optional<Configuration> configuration_;
    std::map<std::uint32_t, VirtualDisplayChange> reported_;
    MutterBus::Error arrangementError_;
    mutable std::mutex streamsLock_;
    std::map<std::uint32_t, std::shared_ptr<MutterDisplayStream>> streams_;  // streamsLock_
    std::map<std::uint32_t, StreamAddress> addresses_;                       // streamsLock_
};

}  // namespace quorvel
