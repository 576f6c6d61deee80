#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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
// only, but stream(), streamAddress() and the input calls may be called from
// any thread: Mutter takes a session's input only from the connection that
// made the session, so receivers' input goes through the bridge's, one
// caller at a time.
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
    // The consumer of a display's stream; any thread. The main display's
    // (mainDisplayID) is there once ensureMainStream() or a move onto it
    // made it.
    std::shared_ptr<MutterDisplayStream> stream(std::uint32_t displayID) const;
    // Records and consumes the main display's monitor, which carries the
    // pointer's position while it is there and the main display's input;
    // false when Mutter refused it or is gone. Any thread.
    bool ensureMainStream();
    // The object path of a display's stream and of its RemoteDesktop
    // session, which input for the display names; any thread.
    struct StreamAddress {
        std::string remoteDesktopSession;
        std::string stream;
        bool operator==(const StreamAddress&) const = default;
    };
    std::optional<StreamAddress> streamAddress(std::uint32_t displayID) const;
    // Where a receiver's pointer may go: each display of the bridge and the
    // computer's main display (mainDisplayID), in global points.
    struct InputArea {
        std::uint32_t displayID = 0;
        double x = 0, y = 0, width = 0, height = 0;
        bool operator==(const InputArea&) const = default;
    };
    std::vector<InputArea> inputAreas();
    // Whether the Mutter the bridge connected to still answers.
    bool inputAvailable();
    // Absolute motion to (x, y) points from the display's top-left corner.
    // The main display's motion goes through a stream of its monitor that
    // the bridge records and consumes for it, made on first use. False when
    // no consumer runs on the display's stream: Mutter drops motion aimed at
    // such a stream while the call succeeds.
    bool notifyPointerMotion(std::uint32_t displayID, double x, double y);
    // Buttons (evdev codes), wheel steps (axis 0 vertical, 1 horizontal;
    // negative up or left) and keys (evdev codes), through the session of
    // that display, or the main display's once it is gone.
    bool notifyPointerButton(std::uint32_t displayID, std::int32_t evdevButton, bool pressed);
    bool notifyPointerAxisDiscrete(std::uint32_t displayID, std::uint32_t axis, std::int32_t steps);
    // Smooth scrolling as a touchpad's fingers give it, in pixels growing
    // down and right; `finished` ends the gesture on both axes.
    bool notifyPointerAxis(std::uint32_t displayID, double dx, double dy, bool finished);
    bool notifyKeyboardKeycode(std::uint32_t displayID, std::uint32_t evdevCode, bool pressed);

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
    // Opens a RemoteDesktop session with a ScreenCast session linked to it,
    // records (`RecordVirtual`, or `RecordMonitor` of `monitor`), starts it
    // and waits for the stream's node: the stage that failed, or none.
    std::int32_t startSession(Session& session, const std::optional<std::string>& monitor);
    // The session carrying the main display's input, opened when missing.
    Session* mainInput();
    // The session that carries input for the display, else the main one's.
    Session* inputSession(std::uint32_t displayID);
    bool notify(Session* session, const char* member,
                const std::function<bool(sd_bus_message*)>& append);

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
    // The services' owners were read and were Mutter's, and the bus has told
    // of no change among them since.
    bool ownersConfirmed_ = false;
    std::uint32_t nextID_ = 2;
    std::map<std::uint32_t, Display> displays_;
    std::string mainConnector_;
    std::optional<Configuration> configuration_;
    std::map<std::uint32_t, VirtualDisplayChange> reported_;
    MutterBus::Error arrangementError_;
    // Keeps the connection to one caller: the main actor's calls and the
    // receivers' input.
    mutable std::recursive_mutex busLock_;
    // The main display's size in points and the scale of its stream.
    double mainWidth_ = 0, mainHeight_ = 0, mainScale_ = 1;
    std::unique_ptr<Session> mainInput_;
    std::string mainInputConnector_;
    // The main connector whose recording was refused: not asked again.
    std::string mainInputRefused_;
    mutable std::mutex streamsLock_;
    std::map<std::uint32_t, std::shared_ptr<MutterDisplayStream>> streams_;  // streamsLock_
    std::map<std::uint32_t, StreamAddress> addresses_;                       // streamsLock_
};

}  // namespace quorvel
