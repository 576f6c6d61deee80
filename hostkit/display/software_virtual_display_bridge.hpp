#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/runtime/change_notifier.hpp"
#include "hostkit/display/virtual_display_bridge.hpp"

namespace quorvel {

// A picture of the mode's pixels that depends on the display's serial number
// and a frame index only: the index and the serial are written bit by bit in
// an 8 x 4 grid of large cells each (index in the top half, serial in the
// bottom), so a receiver can read both back after lossy video coding.
// Pixels are 32-bit little-endian XRGB (bytes B, G, R, X), as an X server's
// 24-bit screens hand them out.
struct SoftwareDisplayPattern {
    static constexpr std::uint32_t bytesPerPixel = 4;
    static constexpr int columns = 8;
    static constexpr int rows = 4;

    struct Reading {
        std::uint32_t serialNumber = 0;
        std::uint32_t frameIndex = 0;  // the low 32 bits
        bool operator==(const Reading&) const = default;
    };

    static void draw(std::span<std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                     std::uint32_t stride, std::uint32_t serialNumber, std::uint64_t frameIndex);
    // Reads the cells' centres; none when the picture is too small for cells.
    static std::optional<Reading> read(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t stride);
};

// One display of the software bridge: a framebuffer of the display's full
// pixel size. The pixels, their size and the change counter may be read from
// any thread (the capture reads them on its own); drawing takes the same lock.
class SoftwareDisplay {
public:
    struct Frame {
        std::span<const std::uint8_t> pixels;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t stride = 0;  // bytes per row
        std::uint64_t changeCounter = 0;
    };

    SoftwareDisplay(std::uint32_t displayID, const VirtualDisplayDescriptor& descriptor);
    // Tells its watchers it is gone.
    ~SoftwareDisplay();
    SoftwareDisplay(const SoftwareDisplay&) = delete;
    SoftwareDisplay& operator=(const SoftwareDisplay&) = delete;

    std::uint32_t displayID() const { return displayID_; }
    const VirtualDisplayDescriptor& descriptor() const { return descriptor_; }
    std::uint32_t width() const { return descriptor_.maxPixelsWide; }
    std::uint32_t height() const { return descriptor_.maxPixelsHigh; }
    std::uint32_t stride() const { return width() * SoftwareDisplayPattern::bytesPerPixel; }

    // Draws the pattern of `frameIndex` and counts one change.
    void drawFrame(std::uint64_t frameIndex);
    // Runs `read` on the current frame while no frame is drawn.
    void readFrame(const std::function<void(const Frame&)>& read) const;
    std::uint64_t changeCounter() const { return changeCounter_.load(); }
    // Each drawn frame, and the display's end, calls `changed` on the
    // drawing thread while the watch lives (ChangeNotifier's rules).
    [[nodiscard]] std::unique_ptr<ChangeNotifier::Watch> watchChanges(
        std::function<void()> changed) const {
        return changes_.watch(std::move(changed));
    }

private:
    const std::uint32_t displayID_;
    const VirtualDisplayDescriptor descriptor_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> pixels_;
    std::atomic<std::uint64_t> changeCounter_{0};
    ChangeNotifier changes_;
};

// The bridge where no display server answers: displays live in this process.
// The main display is 1920 x 1080 with identifier 1, with a framebuffer of
// its own pattern once a capture asks for it (a mirrored receiver's does);
// virtual displays get
// identifiers from 2 up, never reused within the bridge's life. Every failure
// a real display system can show is injectable through faults(). The
// registry (display(), displayIDs()) may be read from any thread; everything
// else is the manager's, on the main actor.
class SoftwareVirtualDisplayBridge final : public VirtualDisplayBridge {
public:
    static constexpr std::uint32_t mainDisplayID = 1;
    static constexpr std::uint32_t mainWidth = 1920;
    static constexpr std::uint32_t mainHeight = 1080;

    struct Faults {
        std::int32_t runtimeCode = 0;
        std::int32_t failingStage = 0;  // 2 to 7: the creation stops there
        // Online checks a new display fails before it is listed; negative:
        // never listed.
        int checksBeforeOnline = 0;
        std::int32_t beginStatus = 0;
        std::optional<std::uint32_t> refusedOrigin;  // configureOrigin fails for it
        std::int32_t originStatus = 0;
        std::int32_t completeStatus = 0;
    };
    struct Origin {
        std::int32_t x = 0;
        std::int32_t y = 0;
        bool operator==(const Origin&) const = default;
    };

    SoftwareVirtualDisplayBridge() = default;
    explicit SoftwareVirtualDisplayBridge(Faults faults) : faults_(faults) {}

    Faults& faults() { return faults_; }
    // Online checks asked so far, over all displays.
    int onlineChecks() const { return onlineChecks_; }

    // The main display's once a capture asked for it.
    std::shared_ptr<SoftwareDisplay> display(std::uint32_t displayID) const;
    // What a capture reads: the main display's framebuffer is made by the
    // first capture of it.
    std::shared_ptr<SoftwareDisplay> captureDisplay(std::uint32_t displayID) const;
    // The virtual displays.
    std::vector<std::uint32_t> displayIDs() const;
    // The main display's framebuffer when a capture asked for it.
    std::shared_ptr<SoftwareDisplay> madeMainDisplay() const;
    // Where each display (the main one included) stands after the last
    // completed configuration.
    std::map<std::uint32_t, Origin> origins() const;

    std::int32_t checkRuntime() override { return faults_.runtimeCode; }
    Creation createDisplay(const VirtualDisplayDescriptor& descriptor) override;
    bool isDisplayOnline(std::uint32_t displayID) override;
    void releaseDisplay(std::uint32_t displayID) override;
    void releaseAllDisplays() override;
    bool hasDisplays() const override;
    int onlineDisplayCount() override;
    MainDisplay mainDisplay() override { return {mainDisplayID, mainWidth, mainHeight}; }

    std::int32_t beginConfiguration() override;
    std::int32_t configureOrigin(std::uint32_t displayID, std::int32_t x, std::int32_t y) override;
    std::int32_t completeConfiguration(bool permanently) override;
    void cancelConfiguration() override;

private:
    struct Entry {
        std::shared_ptr<SoftwareDisplay> display;
        int checksLeft = 0;
        Origin origin;
    };

    Faults faults_;
    int onlineChecks_ = 0;
    std::uint32_t nextDisplayID_ = mainDisplayID + 1;
    Origin mainOrigin_;
    std::optional<std::map<std::uint32_t, Origin>> pendingOrigins_;
    mutable std::mutex mutex_;  // guards entries_ and main_
    std::map<std::uint32_t, Entry> entries_;
    mutable std::shared_ptr<SoftwareDisplay> main_;
};

}  // namespace quorvel
