#pragma once

#include <memory>
#include <mutex>

#include "hostkit/video/display_capture_backend.hpp"

namespace quorvel {

// Captures the in-process software display through its framebuffer: the
// change counter stands for damage, so an unchanged display costs a counter
// read per tick, and a provider that watches its changes has the capture grab
// each new picture as it is drawn instead of on a grid of its own. A display
// that goes away ends the run with displayNotFound.
class SoftwareFramebufferCaptureBackend final : public DisplayCaptureBackend {
public:
    explicit SoftwareFramebufferCaptureBackend(std::shared_ptr<const FramebufferProvider> provider)
        : provider_(std::move(provider)) {}

    std::optional<CaptureDisplayGeometry> geometry(std::uint32_t displayID) override;
    std::unique_ptr<DisplayCaptureRun> open(std::uint32_t displayID) override;

private:
    std::shared_ptr<const FramebufferProvider> provider_;
};

// A software display that shows the test pattern: one display of a given
// size whose picture changes only when paint() is called. For tests, the
// benchmark and the demo. Any thread.
class SoftwareTestPatternDisplay final : public FramebufferProvider {
public:
    SoftwareTestPatternDisplay(std::uint32_t displayID, int width, int height);

    // Paints the next picture (counter and time blocks, moving bar).
    void paint(std::uint32_t frameCounter, std::uint64_t captureTimeNanoseconds);
    void resize(int width, int height);
    void remove();

    std::optional<CaptureDisplayGeometry> geometry(std::uint32_t displayID) const override;
    std::optional<std::uint64_t> changeCounter(std::uint32_t displayID) const override;
    std::optional<Copy> copyPixels(std::uint32_t displayID, Bytes& out) const override;
    std::unique_ptr<ChangeNotifier::Watch> watchChanges(
        std::uint32_t displayID, std::function<void()> changed) const override;

private:
    ChangeNotifier changes_;
    mutable std::mutex mutex_;
    const std::uint32_t displayID_;
    bool present_ = true;
    int width_;
    int height_;
    Bytes pixels_;
    std::uint64_t changeCounter_ = 0;
};

}  // namespace quorvel
