#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/model/diagnostics/host_build_info.hpp"
#include "app/model/program_audio/program_audio_platform.hpp"
#include "app/model/video/video_stream_session.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/desktop/desktop_session.hpp"
#include "transport/cursor/host_cursor_pipeline.hpp"

namespace quorvel {

class Clock;
class CursorSenderFactory;
class DesktopLauncher;
class DisplayTopology;
class HeadMotionSource;
class HostPermissionProbe;
class InputActivitySource;
class PointerEventSource;
class PointerWarping;
class ReceiverConnector;
class RemoteInputInjectionExecutor;
class SecretStore;
class ServiceDiscovery;
class USBMuxRequesting;
class UserDefaults;
class VirtualDisplayRuntime;
class WindowDirectory;

// The platform the model runs on, given by whoever creates it (the headless
// host, the Qt application, a test). Every reference must outlive the model.
struct HostAppModelServices {
    MainActor& mainActor;
    const Clock& clock;
    UserDefaults& defaults;
    SecretStore& secrets;
    VirtualDisplayRuntime& displays;
    HostPermissionProbe& permissions;
    // DNS-SD for the receiver browser and the queue it runs on; without them
    // the host does not browse the network.
    std::shared_ptr<ServiceDiscovery> serviceDiscovery;
    std::shared_ptr<TaskRunner> browserQueue;
    HostBuildInfo build;
    // The connection road's connector; without it no receiver connection is
    // opened.
    std::shared_ptr<ReceiverConnector> connector = nullptr;
    // The USB multiplexing client of the connection attempts, and the USB
    // device browser's own client and queue; without them the host uses no
    // USB cable.
    std::shared_ptr<USBMuxRequesting> usbClient = nullptr;
    std::shared_ptr<USBMuxRequesting> usbBrowserClient = nullptr;
    std::shared_ptr<TaskRunner> usbBrowserQueue = nullptr;
    // The port a typed address is dialed at: the receiver's default control
    // port, or another for tests and the demonstration.
    std::uint16_t typedAddressPort = 51349;
    // Starts the desktop's own programs (the keyring manager); without it
    // nothing is started.
    DesktopLauncher* desktop = nullptr;
    // The desktop the host runs in: which settings panels exist, and the
    // install folder the applications-folder button opens.
    DesktopSession desktopSession{};
    // The pointer the cursor pipeline forwards to receivers (X11 motion);
    // without one the host runs without cursor records.
    std::shared_ptr<PointerEventSource> pointerSource = nullptr;
    // Where each display lies in the pointer's space.
    CursorDisplayBoundsLookup cursorDisplayBounds = nullptr;
    // The receivers' cursor senders; without them no cursor channel is built.
    std::shared_ptr<CursorSenderFactory> cursorSenders = nullptr;
    // Moves the host's pointer; without it the pointer is never moved.
    std::shared_ptr<PointerWarping> pointerWarper = nullptr;
    // The local mouse and keyboard, which the model watches for the life
    // of the model; without it nothing is watched.
    std::shared_ptr<InputActivitySource> inputActivity = nullptr;
    // Every active display that mirrors none, in id order; nothing when the
    // displays cannot be listed.
    std::function<std::optional<std::vector<std::uint32_t>>()> activeDisplayIDs = nullptr;
    // The receivers' video streams: virtual displays, sessions and senders;
    // without all three no stream starts.
    VideoStreamPlatform video{};
    // Computer sound to the speaker group: broadcaster, senders, isolation and
    // the optional local channel; without the first three no sound is sent.
    ProgramAudioPlatform programAudio{};
    // Posts the receivers' input; without it no receiver is granted input.
    std::shared_ptr<RemoteInputInjectionExecutor> inputExecutor = nullptr;
    // Head-tracking headphones; without a source none are ever connected.
    std::shared_ptr<HeadMotionSource> headMotion = nullptr;
    // The desktop's application windows; without it no window is moved.
    std::shared_ptr<WindowDirectory> windowDirectory = nullptr;
    // The computer's own monitors, watched for another client's changes;
    // without it the layout knows the main display of `displays` alone.
    std::shared_ptr<DisplayTopology> displayTopology = nullptr;
};

}  // namespace quorvel
