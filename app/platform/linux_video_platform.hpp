#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/video/video_stream_session.hpp"
#include "hostkit/display/linux_virtual_display_selection.hpp"
#include "hostkit/input/injected_input_sources.hpp"
#include "hostkit/input/input_activity_source.hpp"
#include "hostkit/input/pointer_event_source.hpp"
#include "hostkit/input/pointer_warping.hpp"
#include "hostkit/video/libavcodec_low_latency_video_encoder.hpp"
#include "transport/cursor/host_cursor_pipeline.hpp"
#include "transport/video/host_stream_session.hpp"

namespace quorvel {

class IoRuntime;
class SoftwareDisplayPainter;
class SoftwareVirtualDisplayBridge;
class X11MonitorRegistry;
class XcbInputEventListener;

// The label of each encoder's queue, a thread of its own.
inline constexpr const char* kEncoderQueueLabel = "quorvel.encoder";

// The libavcodec encoder of the size, rate, bitrate and codec a session asks
// for, on a queue of its own; `automatic` uses VAAPI where a render node
// encodes, `software` always libx264 or libx265. Throws the encoder's creation
// error.
std::shared_ptr<VideoEncoding> makeLowLatencyEncoder(
    const HostStreamSession::EncoderRequest& request,
    LowLatencyVideoEncoder::Backend backend = LowLatencyVideoEncoder::Backend::automatic);

// The video road of the Linux hosts over the virtual displays the manager
// makes: each stream captures its receiver's display (the software display's
// framebuffer, the display's rectangle of the X screen, sway's output through
// wlr-screencopy, or the PipeWire stream of Mutter's virtual monitor or KWin's
// virtual output), encodes it with libavcodec (VAAPI where a render node
// encodes, else x264/x265) and sends it over UDP or a USB tunnel. Where a
// display lies comes from the display system: the X server's RandR monitors (a
// display that left the screen is not found; the main actor reads the last
// listing), sway's outputs, Mutter's stream areas, KWin's output layout, or the
// software displays themselves. Software displays show the test pattern,
// painted 60 times a second, as nothing else draws on them. Under X the host's
// pointer is the X server's; under Mutter and KWin it is what their streams
// carry of it; under sway the host sees none.
class LinuxVideoPlatform {
public:
    static constexpr int kSoftwarePaintRate = 60;

    LinuxVideoPlatform(IoRuntime& io, VirtualDisplayManager& displays,
                       VirtualDisplayBackendKind backend,
                       const DisplayBackendEnvironment& environment);
    ~LinuxVideoPlatform();
    LinuxVideoPlatform(const LinuxVideoPlatform&) = delete;
    LinuxVideoPlatform& operator=(const LinuxVideoPlatform&) = delete;

    // Empty where the backend's bridge is not there to capture (a compositor
    // that did not answer in full at start).
    VideoStreamPlatform streams() const { return streams_; }
    // Whether the displays of this backend can be captured at all.
    bool capturesDisplays() const { return streams_.sessions != nullptr; }
    CursorDisplayBoundsLookup cursorDisplayBounds() const { return cursorBounds_; }
    // The X server's pointer, or Mutter's or KWin's as their streams show
    // it; none under sway or the software displays.
    std::shared_ptr<PointerEventSource> pointerSource() const { return pointer_; }
    std::shared_ptr<PointerWarping> pointerWarper() const { return warper_; }
    // The X server's monitors that mirror none (of monitors on the same
    // rectangle the lowest identifier stands for them), in identifier order,
    // as last listed (the main actor asks: it never waits on the server);
    // nothing without a server to ask.
    std::optional<std::vector<std::uint32_t>> activeDisplayIDs() const;
    // Every input event of the X server, told injected or not by the sources
    // the input poster names; under Mutter and KWin the pointer's motion only;
    // none elsewhere.
    std::shared_ptr<InputActivitySource> inputActivity() const { return inputListener_; }
    const std::shared_ptr<InjectedInputSources>& injectedInputSources() const {
        return injectedInputSources_;
    }

private:
    const std::shared_ptr<InjectedInputSources> injectedInputSources_ =
        std::make_shared<InjectedInputSources>();
    std::shared_ptr<InputActivitySource> inputListener_;
    std::shared_ptr<X11MonitorRegistry> monitors_;
    std::unique_ptr<SoftwareDisplayPainter> painter_;
    VideoStreamPlatform streams_;
    CursorDisplayBoundsLookup cursorBounds_;
    std::shared_ptr<PointerEventSource> pointer_;
    std::shared_ptr<PointerWarping> warper_;
};

}  // namespace quorvel
