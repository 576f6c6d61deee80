/*
 * Builds the Linux services the host model runs on and joins them into one bundle. Parts owns the
 * concrete objects, probes for a display backend and chooses the input, capture and window
 * services to match it. The platform's constructor then fills the bundle with references and
 * pointers into Parts, and attachModel() routes display events to the model once it exists.
 * Construction and destruction order matter throughout, because later members use earlier ones.
 */
#include "app/platform/linux_host_platform.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <utility>

#include "app/model/cursor_channel/host_cursor_sender_factory.hpp"
#include "app/model/host_app_model.hpp"
#include "app/platform/linux_input_platform.hpp"
#include "app/platform/linux_program_audio_platform.hpp"
#include "app/platform/linux_video_platform.hpp"
#include "core/runtime/clock.hpp"
#include "hostkit/desktop/linux_desktop_launcher.hpp"
#include "hostkit/discovery/avahi_service_discovery.hpp"
#include "hostkit/discovery/linux_network_interface_catalog.hpp"
#include "hostkit/display/kwin_virtual_display_bridge.hpp"
#include "hostkit/display/linux_virtual_display_selection.hpp"
#include "hostkit/display/mutter_pipewire_display_stream.hpp"
#include "hostkit/display/mutter_virtual_display_bridge.hpp"
#include "hostkit/display/sway_virtual_display_bridge.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "hostkit/display/x11_virtual_display_bridge.hpp"
#include "hostkit/login/xdg_autostart_login_item.hpp"
#include "hostkit/permissions/host_permission_probe.hpp"
#include "hostkit/permissions/own_means_permission_probe.hpp"
#include "hostkit/power/logind_power_session_monitor.hpp"
#include "hostkit/runtime/linux_heap.hpp"
#include "hostkit/secrets/libsecret_secret_store.hpp"
#include "hostkit/settings/file_user_defaults.hpp"
#include "hostkit/usb/usbmux_client.hpp"
#include "hostkit/windows/kwin_window_directory.hpp"
#include "hostkit/windows/sway_window_directory.hpp"
#include "hostkit/windows/x11_window_directory.hpp"
#include "transport/connection/io_receiver_connector.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace {

// Turns a failed start of the Avahi discovery into a null pointer and a report, so the host still
// starts without network browsing. Users of the result must therefore accept null.
std::shared_ptr<ServiceDiscovery> makeDiscovery(const LinuxHostPlatform::ProblemReporter& report) {
    try {
        return std::make_shared<AvahiServiceDiscovery>();
    } catch (const std::exception& error) {
        if (report)
            report(std::string("discovery: ") + error.what() + "; browsing the network is off");
        return nullptr;
    }
}

// Hands the chooser one probe per display system. The lambdas narrow the shared environment to
// what each probe takes: the session bus and runtime folder for Mutter, the socket and display
// name for sway, the display name for KWin.
VirtualDisplayBackendChoice chooseDisplayBackend(const DisplayBackendEnvironment& environment) {
    return chooseVirtualDisplayBackend(
        environment,
        {X11VirtualDisplayBridge::probe,
         [](const DisplayBackendEnvironment& session) {
             return MutterVirtualDisplayBridge::probe(session.sessionBus, session.runtimeDirectory);
         },
         [](const DisplayBackendEnvironment& session) {
             return SwayVirtualDisplayBridge::probe(session.swaySocket, session.waylandDisplay);
         },
         [](const DisplayBackendEnvironment& session) {
             return KwinVirtualDisplayBridge::probe(session.waylandDisplay);
         }});
}

}  // namespace

// Declared first, destroyed last: every queue and socket lives on the I/O
// runtime.
struct LinuxHostPlatform::Parts {
    // Members are built in the order they are declared below, whatever the order of this list. The
    // backend must come before the display manager, which takes its bridge, and discovery before
    // the connector. Members with initializers of their own, such as the input platform, are also
    // ready before the body runs.
    Parts(MainActor& mainActor, const ProblemReporter& report, const Settings& settings)
        : browserQueue(io.makeQueue("app.quorvel.discovery.browser")),
          defaults(FileUserDefaults::defaultLocation()),
          displayEnvironment(DisplayBackendEnvironment::fromProcess()),
          displayBackend(openVirtualDisplayBackend(chooseDisplayBackend(displayEnvironment),
                                                   displayEnvironment,
                                                   MutterPipeWireDisplayStream::factory())),
          // An X server another client holds grabbed answers nobody else:
          // the bridge waits on it on a thread of its own.
          displays(mainActor, std::move(displayBackend.bridge),
                   displayBackend.kind == VirtualDisplayBackendKind::x11
                       ? VirtualDisplayBridgeThread::own
                       : VirtualDisplayBridgeThread::mainActor),
          topology(openDisplayTopology(displayBackend.kind, displayEnvironment, mainActor,
                                       &displays.bridge())),
          video(io, displays, displayBackend.kind, displayEnvironment),
          desktopPermissions(PermissionEnvironment::fromProcess()),
          ownMeansPermissions(desktopPermissions),
          discovery(makeDiscovery(report)),
          loginItems(XdgAutostartLoginItem::forCurrentUser()),
          powerMonitor(mainActor, {}),
          connector(std::make_shared<IoReceiverConnector>(
              io, discovery, std::make_shared<LinuxNetworkInterfaceCatalog>(), nullptr)),
          usbClient(USBMuxClient::create(io.context(), io.makeQueue("app.quorvel.usbmux.client"),
                                         USBMuxClient::defaultRequestTimeoutSeconds,
                                         settings.usbmuxSocketPath)),
          usbBrowserQueue(io.makeQueue("app.quorvel.usbmux.browser")),
          usbBrowserClient(USBMuxClient::create(
              io.context(), io.makeQueue("app.quorvel.usbmux.browser-client"),
              USBMuxClient::defaultRequestTimeoutSeconds, settings.usbmuxSocketPath)) {
        // The status is reported only here, after the backend has been opened; an empty one means
        // there is nothing to tell.
        if (!displayBackend.status.empty() && report) {
            report("virtual displays: " + displayBackend.status);
        }
        // Evaluated at each permission question and not once, so a compositor that stops answering
        // changes the result. It captures this, which stays valid because Parts is held by pointer
        // and never moves.
        ownMeansPermissions.capturesItself = [this] {
            // sway, Mutter and KWin grant their capture to any client of
            // theirs while they answer in full (KWin to the programs its
            // desktop entries name).
            const VirtualDisplayBackendKind kind = displayBackend.kind;
            // The software backend needs no further check. sway needs working capture, Mutter and
            // KWin also need a compatibility code of 0, and X11 falls through to false.
            return kind == VirtualDisplayBackendKind::software ||
                   (kind == VirtualDisplayBackendKind::sway && video.capturesDisplays()) ||
                   (kind == VirtualDisplayBackendKind::kwin && video.capturesDisplays() &&
                    displays.runtimeCompatibilityCode() == 0) ||
                   (kind == VirtualDisplayBackendKind::mutter && video.capturesDisplays() &&
                    displays.runtimeCompatibilityCode() == 0);
        };
        // Only these three poster kinds can count as the host's own means, and only while the
        // poster says it is usable. Other kinds, uinput among them, answer false here.
        ownMeansPermissions.postsInputItself = [this] {
            return (input.kind() == InputEventPosterKind::wlroots ||
                    input.kind() == InputEventPosterKind::mutter ||
                    input.kind() == InputEventPosterKind::kwin) &&
                   input.poster()->isUsable();
        };
        // The reporter is copied into the callback, since the constructor's reference would be
        // gone by the time a problem arrives.
        powerMonitor.onProblem = [report](std::string problem) {
            if (report) report("power: " + problem);
        };
    }

    IoRuntime io{2};
    std::shared_ptr<SerialQueue> browserQueue;
    SystemClock clock;
    FileUserDefaults defaults;
    LibsecretSecretStore secrets;
    DisplayBackendEnvironment displayEnvironment;
    // Its bridge is moved into the display manager during construction. Afterwards only the kind
    // and the status are still of use here; reach the bridge through displays.bridge().
    VirtualDisplayBackend displayBackend;
    // Owns the bridge that the input platform, the window directory and the topology refer to
    // without owning. It is declared before them so that it is destroyed after them.
    VirtualDisplayManager displays;
    // The computer's own monitors, on a connection of its own.
    std::shared_ptr<DisplayTopology> topology;
    // Paints and captures the displays: goes before them.
    LinuxVideoPlatform video;
    // Wrapped by the probe below, which holds on to it, so this one must be declared first.
    LinuxHostPermissionProbe desktopPermissions;
    OwnMeansPermissionProbe ownMeansPermissions;
    // Gives out the wrapping probe, so that the model's permission questions also take into
    // account what the host can do by its own means.
    HostPermissionProbe& permissions() { return ownMeansPermissions; }
    std::shared_ptr<ServiceDiscovery> discovery;
    XdgAutostartLoginItem loginItems;
    LogindPowerSessionMonitor powerMonitor;
    std::shared_ptr<ReceiverConnector> connector;
    // The browser gets a client and queues of its own below, apart from this one, though both
    // clients use the same socket path from the settings.
    std::shared_ptr<USBMuxRequesting> usbClient;
    std::shared_ptr<TaskRunner> usbBrowserQueue;
    std::shared_ptr<USBMuxRequesting> usbBrowserClient;
    LinuxDesktopLauncher desktop;
    LinuxProgramAudioPlatform programAudio{io, clock};
    // Posts the receivers' input; the video road's listener knows its events.
    LinuxInputPlatform input{
        io,
        InputBackendEnvironment::fromProcess(),
        video.injectedInputSources(),
        uinputArea(displays),
        swayPointerLayout(displays),
        dynamic_cast<MutterVirtualDisplayBridge*>(&displays.bridge()),
        dynamic_cast<KwinVirtualDisplayBridge*>(&displays.bridge()),
        displayBackend.kind == VirtualDisplayBackendKind::mutter ? video.pointerSource() : nullptr};

    // The applications' windows live on the X server, the sway or the KWin
    // the displays are made on; nowhere else can the host move them.
    std::shared_ptr<WindowDirectory> windows = makeWindowDirectory();

    // Picks the directory that matches the display backend, or null when windows cannot be moved.
    // Mutter and software backends end with null, since neither the sway nor the KWin cast
    // succeeds for them. It runs as a member initializer, so it may use only members declared
    // above windows.
    std::shared_ptr<WindowDirectory> makeWindowDirectory() {
        if (displayBackend.kind == VirtualDisplayBackendKind::x11)
            return std::make_shared<X11WindowDirectory>(displayEnvironment.display, &clock);
        // The cast gives null under any other bridge. The kind and the socket are checked as well,
        // because the directory needs the socket to talk to sway.
        auto* sway = dynamic_cast<SwayVirtualDisplayBridge*>(&displays.bridge());
        if (displayBackend.kind == VirtualDisplayBackendKind::sway && sway &&
            displayEnvironment.swaySocket) {
            // The manager owns the bridge and outlives the directory.
            return std::make_shared<SwayWindowDirectory>(
                *displayEnvironment.swaySocket, [sway] { return sway->mainOutputName(); }, &clock);
        }
        auto* kwin = dynamic_cast<KwinVirtualDisplayBridge*>(&displays.bridge());
        if (kwin == nullptr) return nullptr;
        // A window goes to the output of the display that holds the place,
        // in KWin's layout; the manager owns the bridge and outlives this.
        return KwinWindowDirectory::open(
            displayEnvironment.waylandDisplay,
            [kwin](std::int32_t x, std::int32_t y) -> std::optional<std::string> {
                // The layout is read at each lookup, so a window goes by where the outputs are now
                // and not by where they were at startup.
                const KwinVirtualDisplayBridge::Layout layout = kwin->layout();
                for (const auto& output : layout.outputs) {
                    // Widened to 64 bits before adding, so that a large origin plus an offset
                    // cannot overflow 32 bits.
                    const std::int64_t left = std::int64_t{layout.originX} + output.x;
                    const std::int64_t top = std::int64_t{layout.originY} + output.y;
                    // The right and bottom edges are exclusive, so neighbouring outputs do not
                    // both claim a point. An output at 1920 with a width of 1280 holds x from 1920
                    // to 3199, and 3200 belongs to the next one.
                    if (x >= left && x < left + output.width && y >= top && y < top + output.height)
                        return output.name;
                }
                // A place outside all outputs gives no name, for instance one in a gap between two
                // displays.
                return std::nullopt;
            },
            &clock);
    }

    // sway's outputs as its bridge laid them out; nothing under another
    // backend, where the virtual pointer has nowhere to go.
    static PointerLayout swayPointerLayout(VirtualDisplayManager& displays) {
        // An empty function is returned when the bridge is not sway's, which differs from a
        // function that returns an empty list.
        auto* bridge = dynamic_cast<SwayVirtualDisplayBridge*>(&displays.bridge());
        if (!bridge) return {};
        // The manager owns the bridge and outlives the input road.
        return [bridge] {
            std::vector<PointerLayoutOutput> layout;
            // Read from the bridge on each call, so the pointer follows outputs that were added or
            // moved since the last one.
            for (const auto& output : bridge->layout()) {
                layout.push_back({output.name, static_cast<double>(output.x),
                                  static_cast<double>(output.y), static_cast<double>(output.width),
                                  static_cast<double>(output.height)});
            }
            return layout;
        };
    }

    // The starting area while the input platform is being built: the main display alone, at offset
    // 0, 0. followDesktopArea() replaces it with the whole desktop soon after.
    static UinputInputEventPoster::Area uinputArea(const VirtualDisplayManager& displays) {
        const VirtualDisplayRuntime::MainDisplay main = displays.mainDisplay();
        // Keeps each side between 1 and 65535, so a main display of unknown size, given as 0,
        // still yields a usable area.
        auto extent = [](double value) {
            return static_cast<std::int32_t>(std::clamp(value, 1.0, 65535.0));
        };
        return {extent(main.width), extent(main.height), 0, 0};
    }

    // The desktop the uinput pointer spans now: the main display and every
    // virtual display where the display system shows it.
    UinputInputEventPoster::Area desktopArea() {
        const VirtualDisplayRuntime::MainDisplay main = displays.mainDisplay();
        const CursorDisplayBoundsLookup bounds = video.cursorDisplayBounds();
        // Starts from the main display's size at 0, 0, and takes the real bounds only when the
        // display system can give them.
        CursorDisplayBounds primary{0, 0, main.width, main.height};
        if (bounds && main.displayID) {
            if (const auto shown = bounds(*main.displayID)) primary = *shown;
        }
        // Grows a rectangle around all shown displays. With the main display at 0, 0 sized 1920 by
        // 1080 and a virtual one at -1280, 0 sized 1280 by 800, it runs from -1280 to 1920, so the
        // area is 3200 by 1080 and the main display sits 1280 from its left edge.
        double left = primary.x, top = primary.y;
        double right = primary.x + primary.width, bottom = primary.y + primary.height;
        if (bounds) {
            for (const auto& [receiver, display] : displays.displays()) {
                const auto shown = bounds(display.displayID);
                // A display the system does not show yet has no bounds and is left out; the next
                // look picks it up once it appears.
                if (!shown) continue;
                left = std::min(left, shown->x);
                top = std::min(top, shown->y);
                right = std::max(right, shown->x + shown->width);
                bottom = std::max(bottom, shown->y + shown->height);
            }
        }
        auto extent = [](double value) {
            return static_cast<std::int32_t>(std::clamp(std::round(value), 1.0, 65535.0));
        };
        // The last two values are the main display's offset inside the area. They are needed
        // because a display to the left or above moves the area's corner away from the main
        // display's.
        return {extent(right - left), extent(bottom - top),
                static_cast<std::int32_t>(std::round(primary.x - left)),
                static_cast<std::int32_t>(std::round(primary.y - top))};
    }

    // The uinput pointer's desktop, looked at once a second: displays come
    // and go, and its moves must keep landing where meant.
    void followDesktopArea(MainActor& mainActor) {
        // Other posters do not need an area, so the cast fails for them and no further look is
        // scheduled.
        auto uinput = std::dynamic_pointer_cast<UinputInputEventPoster>(input.poster());
        if (!uinput) return;
        uinput->setArea(desktopArea());
        // Each look schedules the next, and the handle is replaced every time so that cancelling
        // it stops the chain. The task captures this, so it must not run after Parts is gone.
        areaLook = mainActor.postDelayed(std::chrono::seconds(1),
                                         [this, &mainActor] { followDesktopArea(mainActor); });
    }
    // The next scheduled look at the desktop area; empty when the poster is not uinput. The
    // platform's destructor cancels it.
    TaskHandle areaLook;
};

// Builds Parts first and then a bundle that refers into it, so the parts must stay alive as long
// as anything uses the bundle. Optional services are set on the model's side afterwards, before a
// model is attached.
LinuxHostPlatform::LinuxHostPlatform(MainActor& mainActor, HostBuildInfo build,
                                     ProblemReporter reportProblem, Settings settings)
    : parts_(std::make_unique<Parts>(mainActor, reportProblem, settings)) {
    Parts& parts = *parts_;
    parts.followDesktopArea(mainActor);
    // The services are handed over in the order the aggregate's fields expect. Several are
    // references to members of Parts, so replacing such a member later would leave the bundle
    // pointing at a dead object.
    bundle_ = std::make_unique<HostPlatform>(HostPlatform{
        HostAppModelServices{mainActor, parts.clock, parts.defaults, parts.secrets, parts.displays,
                             parts.permissions(), parts.discovery, parts.browserQueue,
                             std::move(build), parts.connector, parts.usbClient,
                             parts.usbBrowserClient, parts.usbBrowserQueue},
        HostShellPlatform{mainActor, parts.defaults, parts.loginItems, parts.powerMonitor}});
    bundle_->model.desktop = &parts.desktop;
    bundle_->model.desktopSession = currentDesktopSession();
    bundle_->model.video = parts.video.streams();
    bundle_->model.pointerSource = parts.video.pointerSource();
    bundle_->model.cursorDisplayBounds = parts.video.cursorDisplayBounds();
    bundle_->model.cursorSenders = std::make_shared<HostCursorSenderFactory>(parts.io);
    bundle_->model.pointerWarper = parts.video.pointerWarper();
    bundle_->model.inputActivity = parts.video.inputActivity();
    // Captures a reference to the video platform, not a copy, so each call sees the displays
    // active at that moment.
    bundle_->model.activeDisplayIDs = [&video = parts.video] { return video.activeDisplayIDs(); };
    bundle_->model.programAudio = parts.programAudio.platform();
    bundle_->model.inputExecutor = parts.input.executor();
    // May be null when the backend has no window directory, so whatever moves windows has to check
    // it.
    bundle_->model.windowDirectory = parts.windows;
    bundle_->model.displayTopology = parts.topology;
}

// Connects the display manager's events to the model. The callbacks hold weak pointers, so they
// neither keep the model alive nor reach it after it is gone; an event that comes too late is
// dropped. Attaching another model replaces the callbacks of the first.
void LinuxHostPlatform::attachModel(const std::shared_ptr<HostAppModel>& model) {
    VirtualDisplayManager& displays = parts_->displays;
    // The manager calls on the main actor, from a task of its own.
    displays.onDisplayLost =
        [weak = std::weak_ptr<HostAppModel>(model)](const ManagedVirtualDisplay& display) {
            if (auto alive = weak.lock()) alive->virtualDisplayLost(display.id, display.displayID);
        };
    displays.onDisplayTakenByMonitor =
        [weak = std::weak_ptr<HostAppModel>(model)](const ManagedVirtualDisplay& display) {
            if (auto alive = weak.lock())
                alive->virtualDisplayTakenByMonitor(display.id, display.displayID);
        };
    displays.onDisplayChanged = [weak = std::weak_ptr<HostAppModel>(model)](
                                    const ManagedVirtualDisplay& display,
                                    const VirtualDisplayChange&) {
        // The details of the change are not passed on; the model gets the receiver's and the
        // display's IDs and has to look up the rest itself.
        if (auto alive = weak.lock()) alive->virtualDisplayChanged(display.id, display.displayID);
    };
    // The arrangement the layout published did not take: the user is told,
    // and the next refresh of the layout applies it again.
    displays.onArrangementFailed =
        [weak = std::weak_ptr<HostAppModel>(model)](const VirtualDisplayError& error) {
            if (auto alive = weak.lock()) alive->setStatusMessage(error.description());
        };
}

// Stops the once-a-second look before the members go, since its task would otherwise run on a
// destroyed Parts.
LinuxHostPlatform::~LinuxHostPlatform() {
    if (parts_) parts_->areaLook.cancel();
}

VirtualDisplayManager& LinuxHostPlatform::displays() {
    return parts_->displays;
}

// Derived from the login item's own entry path, so the folder always agrees with where the entry
// is written.
std::filesystem::path LinuxHostPlatform::loginItemFolder() const {
    return parts_->loginItems.entryPath().parent_path();
}

std::unique_ptr<LinuxHostPlatform> makeLinuxHostPlatform(
    MainActor& mainActor, HostBuildInfo build, LinuxHostPlatform::ProblemReporter reportProblem,
    LinuxHostPlatform::Settings settings) {
    // Before the platform allocates anything large: what each display
    // session frees of its frame-sized buffers goes back to the system.
    LinuxHeap::mapLargeBlocksAlone();
    // The build info, reporter and settings were taken by value and are moved on, so they must not
    // be used here after this call.
    return std::make_unique<LinuxHostPlatform>(mainActor, std::move(build),
                                               std::move(reportProblem), std::move(settings));
}

}  // namespace quorvel
