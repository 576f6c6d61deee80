#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hostkit/video/display_capture_backend.hpp"

namespace quorvel {

// The output a display is shown on and the size of its mode in pixels, as
// the virtual display bridge made it.
struct ScreencopyOutput {
    std::string name;
    int pixelWidth = 0;
    int pixelHeight = 0;
    bool operator==(const ScreencopyOutput&) const = default;
};
using ScreencopyOutputLookup = std::function<std::optional<ScreencopyOutput>(std::uint32_t)>;

// What is wrong with a buffer the compositor asks the host for, if anything.
enum class ScreencopyBufferProblem { none, unsupportedFormat, unaskedSize, shortStride, tooLarge };

// Checks one buffer description against the output's mode: 32-bit BGRA or
// BGRx only, exactly the mode's size, rows at least as long as the pixels and
// at most 256 MiB in all.
ScreencopyBufferProblem checkScreencopyBuffer(std::uint32_t format, std::uint32_t width,
                                              std::uint32_t height, std::uint32_t stride,
                                              const ScreencopyOutput& asked);

// Captures outputs of a wlroots compositor (sway) through the screencopy
// protocol: each run has a connection and a dispatch thread of its own that
// keeps one copy into a memfd wl_shm buffer always asked of the compositor
// (a plain one first, then `copy_with_damage`, which the compositor answers
// once the output changed) and holds the latest picture copied. A grab takes
// that picture at once and never waits on the compositor, save the first
// forced grab of a run, which waits for the first picture. The pointer is
// copied with the picture: under sway no separate pointer reaches the
// receivers. Runs are grabbed on the capture's queue; a compositor that goes
// away, a buffer that does not fit what was asked, or a copy the compositor
// fails ends the run (the next grab throws).
class WlrScreencopyCaptureBackend final : public DisplayCaptureBackend {
public:
    // `waylandDisplay` as in $WAYLAND_DISPLAY or an absolute socket path
    // (the variable when absent); `timeout` bounds every wait on the
    // compositor.
    WlrScreencopyCaptureBackend(std::optional<std::string> waylandDisplay,
                                ScreencopyOutputLookup lookup,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The output's whole picture: {0, 0, width, height}.
    std::optional<CaptureDisplayGeometry> geometry(std::uint32_t displayID) override;
    // Throws DisplayCaptureError(displayNotFound) when no output shows the
    // display, or std::runtime_error when the compositor cannot be reached or
    // lacks screencopy.
    std::unique_ptr<DisplayCaptureRun> open(std::uint32_t displayID) override;

private:
    const std::optional<std::string> waylandDisplay_;
    const ScreencopyOutputLookup lookup_;
    const std::chrono::milliseconds timeout_;
};

}  // namespace quorvel
