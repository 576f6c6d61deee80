/*
 * Keeps displays as framebuffers in process memory, with a test pattern to draw into them and read
 * back. createDisplay registers a SoftwareDisplay in entries_, and isDisplayOnline counts down its
 * pending checks; readers get shared pointers, so a released display lives until its last holder
 * drops it. Positions change in a transaction: beginConfiguration copies the origins,
 * configureOrigin edits the copy, and completeConfiguration writes it back or cancelConfiguration
 * drops it. The copy and the fault settings are not guarded by mutex_, so those calls belong on
 * one thread.
 */
#include "hostkit/display/software_virtual_display_bridge.hpp"

#include <algorithm>
#include <cstring>

namespace quorvel {
namespace {

struct Colour {
    std::uint8_t red, green, blue;
};

// Far apart in brightness, so a cell keeps its bit through heavy coding.
constexpr Colour indexOne{240, 240, 240};
constexpr Colour indexZero{16, 16, 16};
// Luma is about 192 for this colour and 37 for the next, so the two fall on opposite sides of the
// 128 threshold in bright().
constexpr Colour serialOne{250, 200, 0};
constexpr Colour serialZero{0, 40, 120};

constexpr int gridRows = SoftwareDisplayPattern::rows * 2;

bool bright(const std::uint8_t* pixel) {
    // B, G, R in memory; Rec. 601 luma.
    double luma = 0.114 * pixel[0] + 0.587 * pixel[1] + 0.299 * pixel[2];
    return luma >= 128.0;
}

}  // namespace

void SoftwareDisplayPattern::draw(std::span<std::uint8_t> pixels, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t stride,
                                  std::uint32_t serialNumber, std::uint64_t frameIndex) {
    if (width == 0 || height == 0 || stride < width * bytesPerPixel) return;
    if (pixels.size() < static_cast<std::size_t>(stride) * height) return;
    // All pixel rows of one grid row are equal, so a row is built once and copied: at height 1080
    // that is 8 builds, each used for 135 rows.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * bytesPerPixel);
    int builtFor = -1;
    for (std::uint32_t y = 0; y < height; ++y) {
        // The product is taken in 64 bits so that it cannot overflow. At height 1080, y = 539
        // gives grid row 3, the last of the index half, and y = 540 gives 4, the first of the
        // serial half.
        int gridRow = static_cast<int>(static_cast<std::uint64_t>(y) * gridRows / height);
        if (gridRow != builtFor) {
            bool indexHalf = gridRow < rows;
            std::uint64_t bits = indexHalf ? frameIndex : serialNumber;
            int bitRow = indexHalf ? gridRow : gridRow - rows;
            for (std::uint32_t x = 0; x < width; ++x) {
                int column = static_cast<int>(static_cast<std::uint64_t>(x) * columns / width);
                // Bits run from the lowest, left to right and then down: frame 5 lights columns 0
                // and 2 of the top row. The highest bit reached is 31, so the upper half of a
                // 64-bit frame index is not drawn.
                bool one = ((bits >> (bitRow * columns + column)) & 1u) != 0;
                Colour colour =
                    indexHalf ? (one ? indexOne : indexZero) : (one ? serialOne : serialZero);
                std::uint8_t* pixel = row.data() + static_cast<std::size_t>(x) * bytesPerPixel;
                pixel[0] = colour.blue;
                pixel[1] = colour.green;
                pixel[2] = colour.red;
                pixel[3] = 0xFF;
            }
            builtFor = gridRow;
        }
        // Only the visible width is copied; padding bytes up to the stride keep their old content.
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * stride, row.data(), row.size());
    }
}

std::optional<SoftwareDisplayPattern::Reading> SoftwareDisplayPattern::read(
    std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride) {
    // Below 8 x 8 pixels some cells would have no pixel of their own.
    if (width < static_cast<std::uint32_t>(columns) ||
        height < static_cast<std::uint32_t>(gridRows))
        return std::nullopt;
    if (stride < width * bytesPerPixel || pixels.size() < static_cast<std::size_t>(stride) * height)
        return std::nullopt;
    Reading reading;
    for (int gridRow = 0; gridRow < gridRows; ++gridRow) {
        // This is the middle of the cell, furthest from edges that coding blurs: grid row 0 at
        // height 1080 samples y = 1080 / 16 = 67, within its rows 0 to 134.
        std::uint64_t y = (2u * static_cast<std::uint64_t>(gridRow) + 1) * height / (2 * gridRows);
        for (int column = 0; column < columns; ++column) {
            std::uint64_t x = (2u * static_cast<std::uint64_t>(column) + 1) * width / (2 * columns);
            const std::uint8_t* pixel = pixels.data() + y * stride + x * bytesPerPixel;
            if (!bright(pixel)) continue;
            bool indexHalf = gridRow < rows;
            // This must stay the inverse of the bit numbering in draw().
            int bit = (indexHalf ? gridRow : gridRow - rows) * columns + column;
            (indexHalf ? reading.frameIndex : reading.serialNumber) |= std::uint32_t{1} << bit;
        }
    }
    return reading;
}

// pixels_ is sized through stride() and height(), which read descriptor_, so descriptor_ must stay
// declared before pixels_.
SoftwareDisplay::SoftwareDisplay(std::uint32_t displayID,
                                 const VirtualDisplayDescriptor& descriptor)
    : displayID_(displayID),
      descriptor_(descriptor),
      pixels_(static_cast<std::size_t>(stride()) * height()) {
    // Frame 0 needs no lock, as nobody else can hold the display yet, and it leaves the change
    // counter at 0.
    SoftwareDisplayPattern::draw(pixels_, width(), height(), stride(), descriptor_.serialNumber, 0);
}

SoftwareDisplay::~SoftwareDisplay() {
    changes_.notify();
}

void SoftwareDisplay::drawFrame(std::uint64_t frameIndex) {
    {
        std::lock_guard lock(mutex_);
        SoftwareDisplayPattern::draw(pixels_, width(), height(), stride(), descriptor_.serialNumber,
                                     frameIndex);
        // Counting under the lock keeps the counter that readFrame hands out in step with the
        // pixels.
        changeCounter_.fetch_add(1);
    }
    // The lock is released first, so a watcher may call readFrame, which takes the same
    // non-recursive mutex.
    changes_.notify();
}

void SoftwareDisplay::readFrame(const std::function<void(const Frame&)>& read) const {
    std::lock_guard lock(mutex_);
    // The span points straight into pixels_ and is valid only during the callback. The callback
    // must not call drawFrame or readFrame on this display, since the mutex is held.
    read(Frame{pixels_, width(), height(), stride(), changeCounter_.load()});
}

std::shared_ptr<SoftwareDisplay> SoftwareVirtualDisplayBridge::display(
    std::uint32_t displayID) const {
    std::lock_guard lock(mutex_);
    if (displayID == mainDisplayID) return main_;
    auto found = entries_.find(displayID);
    return found == entries_.end() ? nullptr : found->second.display;
}

std::shared_ptr<SoftwareDisplay> SoftwareVirtualDisplayBridge::captureDisplay(
    std::uint32_t displayID) const {
    // Delegating has to happen before the lock, because display() takes the same mutex.
    if (displayID != mainDisplayID) return display(displayID);
    std::lock_guard lock(mutex_);
    if (!main_) {
        VirtualDisplayDescriptor descriptor;
        descriptor.name = "Main";
        descriptor.maxPixelsWide = mainWidth;
        descriptor.maxPixelsHigh = mainHeight;
        main_ = std::make_shared<SoftwareDisplay>(mainDisplayID, descriptor);
    }
    return main_;
}

std::shared_ptr<SoftwareDisplay> SoftwareVirtualDisplayBridge::madeMainDisplay() const {
    std::lock_guard lock(mutex_);
    return main_;
}

std::vector<std::uint32_t> SoftwareVirtualDisplayBridge::displayIDs() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> ids;
    for (const auto& [id, entry] : entries_) ids.push_back(id);
    return ids;
}

std::map<std::uint32_t, SoftwareVirtualDisplayBridge::Origin>
SoftwareVirtualDisplayBridge::origins() const {
    std::lock_guard lock(mutex_);
    std::map<std::uint32_t, Origin> all{{mainDisplayID, mainOrigin_}};
    for (const auto& [id, entry] : entries_) all[id] = entry.origin;
    return all;
}

VirtualDisplayBridge::Creation SoftwareVirtualDisplayBridge::createDisplay(
    const VirtualDisplayDescriptor& descriptor) {
    namespace stage = virtual_display_creation_stage;
    if (checkRuntime() != 0 || descriptor.maxPixelsWide == 0 || descriptor.maxPixelsHigh == 0)
        return {0, stage::runtimeOrSize};
    if (descriptor.modeWidth == 0 || descriptor.modeHeight == 0) return {0, stage::mode};
    // Every stage before the display has an identifier holds nothing to undo;
    // later ones drop the display again.
    std::int32_t failing = faults_.failingStage;
    if (failing >= stage::naming && failing <= stage::identifier) return {0, failing};
    if (failing >= stage::settings && failing <= stage::refused) {
        ++nextDisplayID_;  // the display existed for a moment; its identifier is spent
        return {0, failing};
    }
    std::uint32_t id = nextDisplayID_++;
    // The constructor draws a whole frame, so it runs before the lock is taken and does not hold
    // up readers of the registry.
    auto display = std::make_shared<SoftwareDisplay>(id, descriptor);
    Origin origin{static_cast<std::int32_t>(mainWidth), 0};
    {
        std::lock_guard lock(mutex_);
        // The new display goes to the right of all others: after one 2560 wide at x = 1920, the
        // next starts at 4480.
        for (const auto& [other, entry] : entries_)
            origin.x = std::max(origin.x,
                                entry.origin.x + static_cast<std::int32_t>(entry.display->width()));
        entries_[id] = Entry{std::move(display), faults_.checksBeforeOnline, origin};
    }
    return {id, stage::none};
}

bool SoftwareVirtualDisplayBridge::isDisplayOnline(std::uint32_t displayID) {
    ++onlineChecks_;
    std::lock_guard lock(mutex_);
    auto found = entries_.find(displayID);
    if (found == entries_.end()) return false;
    Entry& entry = found->second;
    // With two checks to fail, the first two calls return false and the third returns true. A
    // negative count never moves, so such a display stays offline.
    if (entry.checksLeft < 0) return false;
    if (entry.checksLeft > 0) {
        --entry.checksLeft;
        return false;
    }
    return entry.display->width() >= 1 && entry.display->height() >= 1;
}

void SoftwareVirtualDisplayBridge::releaseDisplay(std::uint32_t displayID) {
    std::lock_guard lock(mutex_);
    entries_.erase(displayID);
}

void SoftwareVirtualDisplayBridge::releaseAllDisplays() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

bool SoftwareVirtualDisplayBridge::hasDisplays() const {
    std::lock_guard lock(mutex_);
    return !entries_.empty();
}

int SoftwareVirtualDisplayBridge::onlineDisplayCount() {
    std::lock_guard lock(mutex_);
    // The main display is the 1 and has no entry. Counting does not advance a countdown; only
    // isDisplayOnline does.
    int count = 1;
    for (const auto& [id, entry] : entries_)
        if (entry.checksLeft == 0) ++count;
    return count;
}

std::int32_t SoftwareVirtualDisplayBridge::beginConfiguration() {
    if (faults_.beginStatus != 0) return faults_.beginStatus;
    // Starting from a full copy lets displays that configureOrigin does not name keep their
    // places. origins() locks mutex_ itself, so it must not be held here.
    pendingOrigins_ = origins();
    return 0;
}

std::int32_t SoftwareVirtualDisplayBridge::configureOrigin(std::uint32_t displayID, std::int32_t x,
                                                           std::int32_t y) {
    if (!pendingOrigins_) return 1;
    if (faults_.refusedOrigin == displayID) return faults_.originStatus;
    auto found = pendingOrigins_->find(displayID);
    // A display created after beginConfiguration is not in the copy and ends here.
    if (found == pendingOrigins_->end()) return 2;
    found->second = Origin{x, y};
    return 0;
}

std::int32_t SoftwareVirtualDisplayBridge::completeConfiguration(bool) {
    if (!pendingOrigins_) return 1;
    std::map<std::uint32_t, Origin> targets = std::move(*pendingOrigins_);
    // The transaction is closed before the injected failure is looked at, so a failed completion
    // also needs a new beginConfiguration.
    pendingOrigins_.reset();
    if (faults_.completeStatus != 0) return faults_.completeStatus;
    // Like a real display system, the main display's origin defines (0, 0):
    // everything moves with it.
    Origin main = targets[mainDisplayID];
    std::lock_guard lock(mutex_);
    mainOrigin_ = Origin{};
    for (auto& [id, entry] : entries_) {
        auto target = targets.find(id);
        // A display created since the copy was taken keeps the origin it was given.
        if (target == targets.end()) continue;
        entry.origin = Origin{target->second.x - main.x, target->second.y - main.y};
    }
    return 0;
}

void SoftwareVirtualDisplayBridge::cancelConfiguration() {
    pendingOrigins_.reset();
}

}  // namespace quorvel
