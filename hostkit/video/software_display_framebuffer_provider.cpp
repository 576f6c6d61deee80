/*
 * Serves the software displays to the capture as framebuffers. Every call looks the display up
 * again and holds it only until the call returns, so a removed display shows as an empty or null
 * result at the next call. No state is kept here besides the lookup itself.
 */
#include "hostkit/video/software_display_framebuffer_provider.hpp"

#include <algorithm>

namespace quorvel {

std::optional<CaptureDisplayGeometry> SoftwareDisplayFramebufferProvider::geometry(
    std::uint32_t displayID) const {
    const auto display = lookup_(displayID);
    if (!display) return std::nullopt;
    return CaptureDisplayGeometry{0, 0, static_cast<int>(display->width()),
                                  static_cast<int>(display->height())};
}

std::optional<std::uint64_t> SoftwareDisplayFramebufferProvider::changeCounter(
    std::uint32_t displayID) const {
    const auto display = lookup_(displayID);
    if (!display) return std::nullopt;
    return display->changeCounter();
}

std::optional<FramebufferProvider::Copy> SoftwareDisplayFramebufferProvider::copyPixels(
    std::uint32_t displayID, Bytes& out) const {
    const auto display = lookup_(displayID);
    if (!display) return std::nullopt;
    Copy copy;
    // Counter and layout come from the same frame as the pixels. A counter read separately could
    // already belong to a later picture, and the capture would then skip that picture as seen.
    display->readFrame([&](const SoftwareDisplay::Frame& frame) {
        // Resizing a buffer that already has this size allocates nothing, so a caller that reuses
        // its buffer pays only for the copy.
        out.resize(frame.pixels.size());
        std::copy(frame.pixels.begin(), frame.pixels.end(), out.begin());
        copy.changeCounter = frame.changeCounter;
        copy.picture = {static_cast<int>(frame.width), static_cast<int>(frame.height),
                        static_cast<int>(frame.stride)};
    });
    return copy;
}

std::unique_ptr<ChangeNotifier::Watch> SoftwareDisplayFramebufferProvider::watchChanges(
    std::uint32_t displayID, std::function<void()> changed) const {
    const auto display = lookup_(displayID);
    // Null tells the caller that no change notifications will come for this display.
    if (!display) return nullptr;
    return display->watchChanges(std::move(changed));
}

}  // namespace quorvel
