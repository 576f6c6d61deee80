#pragma once

#include <memory>
#include <string>

#include "hostkit/video/display_capture_backend.hpp"

namespace quorvel {

// Captures displays of an X server: each display is a rectangle of the root
// window (its place comes from the display registry's lookup), read with
// MIT-SHM GetImage into shared memory, or plain GetImage where the server has
// no MIT-SHM. XDamage on the root tells whether the rectangle changed since
// the last grab; a second connection of the run, on a thread of its own,
// waits for that damage to tell the capture a new picture arrived. GetImage
// never includes the pointer. Each run has its own connections; a server that
// goes away ends the run.
class XcbDisplayCaptureBackend final : public DisplayCaptureBackend {
public:
    // `displayName` as in $DISPLAY; empty: $DISPLAY. Without
    // `mayUseSharedMemory` every grab is a plain GetImage.
    XcbDisplayCaptureBackend(std::string displayName, DisplayGeometryLookup lookup,
                             bool mayUseSharedMemory = true);

    std::optional<CaptureDisplayGeometry> geometry(std::uint32_t displayID) override;
    // Throws DisplayCaptureError(displayNotFound), or std::runtime_error when
    // the server cannot be reached or lacks XDamage.
    std::unique_ptr<DisplayCaptureRun> open(std::uint32_t displayID) override;

private:
    const std::string displayName_;
    const DisplayGeometryLookup lookup_;
    const bool mayUseSharedMemory_;
};

}  // namespace quorvel
