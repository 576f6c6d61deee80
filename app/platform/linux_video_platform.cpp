#include "app/platform/linux_video_platform.hpp"

#include <algorithm>

#include "app/model/video/host_video_stream_platform.hpp"
#include "core/runtime/clock.hpp"
#include "hostkit/display/kwin_virtual_display_bridge.hpp"
#include "hostkit/display/mutter_pipewire_display_stream.hpp"
#include "hostkit/display/mutter_virtual_display_bridge.hpp"
#include "hostkit/display/software_display_painter.hpp"
#include "hostkit/display/software_virtual_display_bridge.hpp"
#include "hostkit/display/sway_virtual_display_bridge.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "hostkit/display/x11_monitor_registry.hpp"
#include "hostkit/input/mutter_pointer_event_source.hpp"
#include "hostkit/input/xcb_input_event_listener.hpp"
#include "hostkit/input/xcb_pointer_warper.hpp"
#include "hostkit/runtime/linux_heap.hpp"
#include "hostkit/video/asio_dedicated_thread_task_runner.hpp"
#include "hostkit/video/display_capture_source.hpp"
#include "hostkit/video/pipewire_capture_backend.hpp"
#include "hostkit/video/software_display_framebuffer_provider.hpp"
#include "hostkit/video/software_framebuffer_capture_backend.hpp"
#include "hostkit/video/sysfs_stream_resource_monitor.hpp"
#include "hostkit/video/wlr_screencopy_capture_backend.hpp"
#include "hostkit/video/xcb_display_capture_backend.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {

std::shared_ptr<VideoEncoding> makeLowLatencyEncoder(
    const HostStreamSession::EncoderRequest& request, LowLatencyVideoEncoder::Backend backend) {
    LowLatencyVideoEncoder::Configuration configuration;
    configuration.width = request.width;
    configuration.height = request.height;
    configuration.framesPerSecond = request.framesPerSecond;
    configuration.averageBitrate = request.averageBitrate;
    configuration.codec = request.codec;
    configuration.tenBit = request.tenBit;
    configuration.backend = backend;
    // One thread per encoder: up to four streams encode side by side, and a
    // software encode would hold any shared thread for most of a frame.
    return std::make_shared<LowLatencyVideoEncoder>(
        configuration, std::make_shared<AsioDedicatedThreadTaskRunner>(kEncoderQueueLabel));
}

LinuxVideoPlatform::LinuxVideoPlatform(IoRuntime& io, VirtualDisplayManager& displays,
                                       VirtualDisplayBackendKind backend,
                                       const DisplayBackendEnvironment& environment) {
    std::shared_ptr<DisplayCaptureBackend> captureBackend;
    if (backend == VirtualDisplayBackendKind::x11) {
        const std::string displayName = environment.display.value_or("");
        monitors_ = std::make_shared<X11MonitorRegistry>(displayName);
        captureBackend = std::make_shared<XcbDisplayCaptureBackend>(
            displayName,
            [monitors =
                 monitors_](std::uint32_t displayID) -> std::optional<CaptureDisplayGeometry> {
                const auto found = monitors->find(displayID);
                if (!found) return std::nullopt;
                return CaptureDisplayGeometry{found->x, found->y, found->width, found->height};
            });
        // Read on the main actor, among others: the last listing, never a
        // wait on the server.
        cursorBounds_ =
            [monitors = monitors_](std::uint32_t displayID) -> std::optional<CursorDisplayBounds> {
            const auto found = monitors->lastKnown(displayID);
            if (!found) return std::nullopt;
            return CursorDisplayBounds{static_cast<double>(found->x), static_cast<double>(found->y),
                                       static_cast<double>(found->width),
                                       static_cast<double>(found->height)};
        };
        auto listener = XcbInputEventListener::create(displayName, injectedInputSources_);
        inputListener_ = listener;
        pointer_ = std::make_shared<XcbPointerEventSource>(std::move(listener));
        warper_ = std::make_shared<XcbPointerWarper>(displayName);
    } else if (backend == VirtualDisplayBackendKind::software) {
        // The manager owns the bridge and outlives this platform.
        auto* bridge = dynamic_cast<SoftwareVirtualDisplayBridge*>(&displays.bridge());
        if (!bridge) return;
        auto framebuffers = std::make_shared<SoftwareDisplayFramebufferProvider>(
            [bridge](std::uint32_t displayID) { return bridge->captureDisplay(displayID); });
        captureBackend = std::make_shared<SoftwareFramebufferCaptureBackend>(framebuffers);
        cursorBounds_ = [bridge](std::uint32_t displayID) -> std::optional<CursorDisplayBounds> {
            const auto display = bridge->display(displayID);
            if (!display) return std::nullopt;
            const auto origins = bridge->origins();
            const auto origin = origins.find(displayID);
            if (origin == origins.end()) return std::nullopt;
            return CursorDisplayBounds{
                static_cast<double>(origin->second.x), static_cast<double>(origin->second.y),
                static_cast<double>(display->width()), static_cast<double>(display->height())};
        };
        painter_ = std::make_unique<SoftwareDisplayPainter>(*bridge, kSoftwarePaintRate);
    } else if (backend == VirtualDisplayBackendKind::sway) {
        // A sway that did not answer in full has a refusing bridge instead.
        auto* bridge = dynamic_cast<SwayVirtualDisplayBridge*>(&displays.bridge());
        if (!bridge) return;
        captureBackend = std::make_shared<WlrScreencopyCaptureBackend>(
            environment.waylandDisplay,
            [bridge](std::uint32_t displayID) -> std::optional<ScreencopyOutput> {
                const auto shown = bridge->shownOutput(displayID);
                if (!shown) return std::nullopt;
                return ScreencopyOutput{shown->name, shown->pixelWidth, shown->pixelHeight};
            });
        // Where sway lays each display out, in points from the main output's
        // corner, as the window directory reads its windows.
        cursorBounds_ = [bridge](std::uint32_t displayID) -> std::optional<CursorDisplayBounds> {
            const auto shown = bridge->shownOutput(displayID);
            if (!shown) return std::nullopt;
            for (const auto& output : bridge->layout()) {
                if (output.name != shown->name) continue;
                return CursorDisplayBounds{
                    static_cast<double>(output.x), static_cast<double>(output.y),
                    static_cast<double>(output.width), static_cast<double>(output.height)};
            }
            return std::nullopt;
        };
    } else if (backend == VirtualDisplayBackendKind::mutter) {
        // A Mutter that did not answer in full has a refusing bridge instead.
        auto* bridge = dynamic_cast<MutterVirtualDisplayBridge*>(&displays.bridge());
        if (!bridge) return;
        // Each display's pictures come from the consumer the bridge keeps of
        // its stream; the pointer travels beside them as metadata.
        captureBackend = std::make_shared<PipeWireCaptureBackend>(
            [bridge](std::uint32_t displayID) -> std::shared_ptr<PipeWireStreamConsumer> {
                const auto stream = std::dynamic_pointer_cast<MutterPipeWireDisplayStream>(
                    bridge->stream(displayID));
                return stream ? stream->consumer() : nullptr;
            });
        cursorBounds_ = [bridge](std::uint32_t displayID) -> std::optional<CursorDisplayBounds> {
            for (const auto& area : bridge->inputAreas())
                if (area.displayID == displayID)
                    return CursorDisplayBounds{area.x, area.y, area.width, area.height};
            return std::nullopt;
        };
        // Mutter shows the pointer only as its streams' metadata: motion, with
        // the receivers' moves told by the marks the poster leaves.
        MutterPointerEventSource::Options pointer;
        pointer.streams = MutterPointerEventSource::bridgeStreams(*bridge);
        pointer.marks = injectedInputSources_->pointerMotionMarks();
        auto source = std::make_shared<MutterPointerEventSource>(std::move(pointer));
        inputListener_ = source;
        pointer_ = std::move(source);
    } else if (backend == VirtualDisplayBackendKind::kwin) {
        // A KWin that did not answer in full has a refusing bridge instead.
        auto* bridge = dynamic_cast<KwinVirtualDisplayBridge*>(&displays.bridge());
        if (!bridge) return;
        auto consumerOf =
            [bridge](std::uint32_t displayID) -> std::shared_ptr<PipeWireStreamConsumer> {
            const auto stream =
                std::dynamic_pointer_cast<MutterPipeWireDisplayStream>(bridge->stream(displayID));
            return stream ? stream->consumer() : nullptr;
        };
        captureBackend = std::make_shared<PipeWireCaptureBackend>(consumerOf);
        // In KWin's layout, as the window directory reads windows.
        cursorBounds_ = [bridge](std::uint32_t displayID) -> std::optional<CursorDisplayBounds> {
            const KwinVirtualDisplayBridge::Layout layout = bridge->layout();
            for (const auto& output : layout.outputs)
                if (output.displayID == displayID)
                    return CursorDisplayBounds{static_cast<double>(layout.originX + output.x),
                                               static_cast<double>(layout.originY + output.y),
                                               static_cast<double>(output.width),
                                               static_cast<double>(output.height)};
            return std::nullopt;
        };
        // KWin shows the pointer to the host only as its streams' metadata,
        // as Mutter does: motion on the receivers' displays, told from the
        // person's by the poster's marks.
        MutterPointerEventSource::Options pointer;
        pointer.streams =
            [bridge, consumerOf]() -> std::optional<std::vector<MutterPointerEventSource::Stream>> {
            const KwinVirtualDisplayBridge::Layout layout = bridge->layout();
            std::vector<MutterPointerEventSource::Stream> streams;
            for (const auto& output : layout.outputs) {
                auto consumer = consumerOf(output.displayID);
                if (!consumer) continue;
                streams.push_back({output.displayID, static_cast<double>(layout.originX + output.x),
                                   static_cast<double>(layout.originY + output.y),
                                   static_cast<double>(output.width),
                                   static_cast<double>(output.height), std::move(consumer)});
            }
            return streams;
        };
        pointer.marks = injectedInputSources_->pointerMotionMarks();
        auto source = std::make_shared<MutterPointerEventSource>(std::move(pointer));
        inputListener_ = source;
        pointer_ = std::move(source);
    } else {
        return;
    }

    streams_.displays = &displays;
    streams_.sessions = std::make_shared<HostVideoStreamSessionFactory>(
        [captureBackend, &io] {
            return DisplayCaptureSource::create(captureBackend,
                                                io.makeQueue("app.quorvel.capture.samples"));
        },
        [](const HostStreamSession::EncoderRequest& request) -> std::shared_ptr<VideoEncoding> {
            // The encoder is the bulk of what a session allocates, most of it
            // in blocks too small to be mapped alone: once it is gone, the
            // heap gives its pages back instead of keeping them.
            auto encoder = makeLowLatencyEncoder(request);
            return std::shared_ptr<VideoEncoding>(encoder.get(), [encoder](VideoEncoding*) mutable {
                encoder.reset();
                LinuxHeap::releaseFreeMemory();
            });
        },
        io.makeQueue("app.quorvel.stream.timers"),
        [] {
            // The probe runs once per process and is kept.
            return probeVaapiEncoder(VideoCodec::hevc).renderNode ? VideoEncoderKind::hardware
                                                                  : VideoEncoderKind::software;
        });
    streams_.senders = std::make_shared<HostVideoSenderFactory>(io);
    streams_.resources = std::make_shared<SysfsStreamResourceMonitor>(
        "/sys", [] { return static_cast<std::uint64_t>(SystemClock().uptimeNanoseconds()); });
}

LinuxVideoPlatform::~LinuxVideoPlatform() = default;

std::optional<std::vector<std::uint32_t>> LinuxVideoPlatform::activeDisplayIDs() const {
    if (!monitors_) return std::nullopt;
    const auto monitors = monitors_->lastKnownMonitors();
    if (!monitors) return std::nullopt;
    std::vector<std::uint32_t> ids;
    std::vector<X11MonitorRectangle> shown;
    for (const auto& [displayID, rectangle] : *monitors) {
        if (std::find(shown.begin(), shown.end(), rectangle) != shown.end()) continue;
        shown.push_back(rectangle);
        ids.push_back(displayID);
    }
    return ids;
}

}  // namespace quorvel
