#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "hostkit/display/software_virtual_display_bridge.hpp"
#include "hostkit/video/display_capture_backend.hpp"

namespace quorvel {

// The software displays as the capture sees them: each display is its own
// framebuffer, so it lies at the origin of its pictures, and its pixels
// (little-endian XRGB) are what the capture takes as BGRA. A display the
// lookup no longer finds is gone. Any thread, as the displays are.
class SoftwareDisplayFramebufferProvider final : public FramebufferProvider {
public:
    using Lookup = std::function<std::shared_ptr<const SoftwareDisplay>(std::uint32_t displayID)>;

    explicit SoftwareDisplayFramebufferProvider(Lookup lookup) : lookup_(std::move(lookup)) {}

    std::optional<CaptureDisplayGeometry> geometry(std::uint32_t displayID) const override;
    std::optional<std::uint64_t> changeCounter(std::uint32_t displayID) const override;
    std::optional<Copy> copyPixels(std::uint32_t displayID, Bytes& out) const override;
    std::unique_ptr<ChangeNotifier::Watch> watchChanges(
        std::uint32_t displayID, std::function<void()> changed) const override;

private:
    Lookup lookup_;
};

}  // namespace quorvel
