#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/display/mutter_display_stream.hpp"
#include "hostkit/display/virtual_display_bridge.hpp"

struct kde_output_management_v2;
struct zkde_screencast_unstable_v1;

namespace quorvel {

class KwinOutputDevices;
class WaylandConnection;

// Virtual displays of KDE Plasma's KWin. Each display is a virtual output
// that KWin makes for a screencast stream (`stream_virtual_output` of
// zkde_screencast_unstable_v1, the pointer as metadata beside the picture)
// and keeps while the stream lives: releasing a display destroys its stream,
// and KWin ends the streams of a client that left, so a crashed host leaves
// no output behind. The bridge consumes each stream's PipeWire node through
// the injected factory (the same consumers as Mutter's streams) from the
// creation to the release. The outputs are read and arranged through
// KWin's output devices and output management; KWin keeps an arrangement
// made that way until it exits or the outputs change, and writes none of it
// into the person's configuration, so an arrangement holds for this session
// only. A hiDPI display is an output of its size in points at scale 2.
// The main display's output is streamed too, from the start (its pointer
// metadata shows where the pointer is while it is there, and a mirror
// captures it), as long as it stays the main one.
// Display identifiers are the bridge's own: 1 is the computer's main display
// (the top-left of KWin's other outputs, kept while it is there), displays
// count from 2 and are never reused. Main actor only; the bridge owns its
// connection. stream(), layout() and outputName() may be called from any
// thread: the capture, the pointer source and the input poster ask from
// their own.
class KwinVirtualDisplayBridge final : public VirtualDisplayBridge {
public:
    static constexpr std::uint32_t mainDisplayID = 1;

    // The versions the host needs: virtual outputs, keys of fake input,
    // output names, moves to an output.
    static constexpr std::uint32_t screencastVersion = 2;
    static constexpr std::uint32_t fakeInputVersion = 4;
    static constexpr std::uint32_t outputDeviceVersion = 2;
    static constexpr std::uint32_t windowManagementVersion = 15;

    // Statuses of an arrangement besides KWin's own refusal.
    static constexpr std::int32_t statusUnknownDisplay = 1;
    static constexpr std::int32_t statusRefused = 2;
    static constexpr std::int32_t statusNotApplied = 3;

    struct Options {
        std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY when absent
        MutterDisplayStreamFactory streamFactory;
        // How long a creation waits for the stream's node, and then for the
        // output; generous, as a loaded machine is slow.
        std::chrono::milliseconds nodeTimeout{10000};
        std::chrono::milliseconds outputTimeout{10000};
        std::chrono::milliseconds callTimeout{5000};
    };

    // The runtime code of the compositor on `waylandDisplay`: nothing when
    // it is not KWin (none of the globals below); 10 when one of them is
    // missing (KWin offers them only to programs its desktop entries name),
    // 11 when one is older than the host needs (KWin before 5.27), 13 when it
    // stops answering in between.
    static std::optional<std::int32_t> probe(const std::optional<std::string>& waylandDisplay);

    explicit KwinVirtualDisplayBridge(Options options);
    ~KwinVirtualDisplayBridge() override;
    KwinVirtualDisplayBridge(const KwinVirtualDisplayBridge&) = delete;
    KwinVirtualDisplayBridge& operator=(const KwinVirtualDisplayBridge&) = delete;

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

    // Whether the output of that name is one of the bridge's displays.
    bool ownsOutput(const std::string& name) const;
    // The computer's own output the layout starts from; empty until known.
    std::string mainOutputName() const;
    // The consumer of a display's stream, the main display's (mainDisplayID)
    // included while KWin streams it; any thread.
    std::shared_ptr<MutterDisplayStream> stream(std::uint32_t displayID) const;

    // The main display's output and the bridge's displays as the bridge last
    // read them, in points from the main display's top-left corner, with
    // where the main display's top-left corner lies in KWin's layout. Any
    // thread.
    struct LaidOutOutput {
        std::uint32_t displayID = 0;
        std::string name;
        std::int32_t x = 0, y = 0, width = 0, height = 0;
        bool operator==(const LaidOutOutput&) const = default;
    };
    struct Layout {
        std::int32_t originX = 0, originY = 0;
        std::vector<LaidOutOutput> outputs;
        bool operator==(const Layout&) const = default;
    };
    Layout layout() const;

private:
    struct Stream;
    struct Display {
        std::unique_ptr<Stream> stream;
        std::string name;
        std::int32_t pixelWidth = 0, pixelHeight = 0;
        double scale = 1;
        // As the bridge last made or arranged it, relative to the main
        // display's top-left corner.
        std::int32_t x = 0, y = 0, width = 0, height = 0;
    };
    struct Configuration {
        std::map<std::uint32_t, std::pair<std::int32_t, std::int32_t>> targets;
    };

    bool connected() const;
    // Dispatches what KWin sent and binds new output devices; false once the
    // connection broke.
    bool refresh();
    // Picks the main output among the computer's own once it is gone or not
    // yet known, and keeps the snapshot the other threads read.
    void noteLayout();
    std::optional<std::pair<std::int32_t, std::int32_t>> mainOrigin() const;
    VirtualDisplayChange observe(std::uint32_t displayID, const Display& display) const;
    void end(Stream& stream);
    // Streams the main display's output, once it is known; ends the stream
    // of an output that is no longer the main one.
    void followMainStream();

    Options options_;
    std::unique_ptr<WaylandConnection> connection_;
    std::unique_ptr<KwinOutputDevices> devices_;
    zkde_screencast_unstable_v1* screencast_ = nullptr;
    kde_output_management_v2* management_ = nullptr;
    std::int32_t code_ = virtual_display_runtime_code::connectionLost;
    std::uint32_t nextID_ = 2;
    std::map<std::uint32_t, Display> displays_;
    std::string mainName_;
    std::unique_ptr<Stream> mainStream_;
    std::string mainStreamOutput_;
    // The output whose stream KWin refused: not asked again.
    std::string mainStreamRefused_;
    std::optional<Configuration> configuration_;
    std::map<std::uint32_t, VirtualDisplayChange> reported_;
    mutable std::mutex snapshotLock_;
    std::map<std::uint32_t, std::shared_ptr<MutterDisplayStream>> streams_;  // snapshotLock_
    Layout layout_;                                                          // snapshotLock_
    std::string snapshotMain_;                                               // snapshotLock_
};

}  // namespace quorvel
