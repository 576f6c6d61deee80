#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "hostkit/video/display_capture_backend.hpp"

namespace quorvel {

class PipeWireStreamConsumer;

// The consumer that holds a display's stream, as the virtual display bridge
// keeps it; null for a display it does not know.
using PipeWireConsumerLookup =
    std::function<std::shared_ptr<PipeWireStreamConsumer>(std::uint32_t displayID)>;

// Captures displays whose pictures arrive as PipeWire streams (Mutter's
// virtual monitors, KWin's virtual outputs): a run copies the latest complete picture its display's
// consumer holds, once per change. The pointer is not in the picture; it
// travels as the stream's metadata. A run keeps the consumer it opened with,
// and ends (its grab throws) once that stream closed.
class PipeWireCaptureBackend final : public DisplayCaptureBackend {
public:
    explicit PipeWireCaptureBackend(PipeWireConsumerLookup lookup);

    // The stream's whole picture at the size it was asked for: {0, 0, w, h}.
    std::optional<CaptureDisplayGeometry> geometry(std::uint32_t displayID) override;
    // Throws DisplayCaptureError(displayNotFound) when no consumer holds the
    // display's stream.
    std::unique_ptr<DisplayCaptureRun> open(std::uint32_t displayID) override;

private:
    const PipeWireConsumerLookup lookup_;
};

}  // namespace quorvel
