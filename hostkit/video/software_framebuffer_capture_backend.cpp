/*
 * Captures from a framebuffer provider by comparing change counters, and supplies a test pattern
 * display that is such a provider. A run asks for the counter first and copies pixels only when it
 * differs from the counter of its last copy, or when forced. The test display changes its pixels,
 * size and counter together under one mutex and notifies its watchers after releasing it, so a
 * woken run can query the display at once and sees a consistent picture.
 */
#include "hostkit/video/software_framebuffer_capture_backend.hpp"

#include "hostkit/video/display_capturing.hpp"
#include "hostkit/video/test_pattern_painter.hpp"

namespace quorvel {

namespace {

class SoftwareFramebufferRun final : public DisplayCaptureRun {
public:
    SoftwareFramebufferRun(std::shared_ptr<const FramebufferProvider> provider,
                           std::uint32_t displayID)
        : provider_(std::move(provider)), displayID_(displayID) {}

    std::optional<GrabbedPicture> grab(bool force, Bytes& out) override {
        const auto counter = provider_->changeCounter(displayID_);
        if (!counter)
            throw DisplayCaptureError(DisplayCaptureErrorCase::displayNotFound, displayID_);
        // lastCounter_ is empty until the first copy and an empty optional equals no counter, so
        // the first grab copies even when the display's counter is still 0.
        if (!force && lastCounter_ == counter) return std::nullopt;
        const auto copy = provider_->copyPixels(displayID_, out);
        // The display can go away between the counter read and the copy, so its absence is checked
        // a second time.
        if (!copy) throw DisplayCaptureError(DisplayCaptureErrorCase::displayNotFound, displayID_);
        // Keeps the counter delivered with the pixels, not the one read above. If that was 5 and a
        // paint came in before the copy, the copy carries 6, and the next grab does not copy the
        // same picture again.
        lastCounter_ = copy->changeCounter;
        return copy->picture;
    }

    bool notifyArrivals(std::function<void()> arrived) override {
        watch_ = provider_->watchChanges(displayID_, std::move(arrived));
        // False means the provider offers no watch, so arrived will not be called and new pictures
        // have to be found by grabbing.
        return watch_ != nullptr;
    }

private:
    std::shared_ptr<const FramebufferProvider> provider_;
    std::uint32_t displayID_;
    std::optional<std::uint64_t> lastCounter_;
    std::unique_ptr<ChangeNotifier::Watch> watch_;  // ended first: no arrival after the run
};

}  // namespace

std::optional<CaptureDisplayGeometry> SoftwareFramebufferCaptureBackend::geometry(
    std::uint32_t displayID) {
    return provider_->geometry(displayID);
}

std::unique_ptr<DisplayCaptureRun> SoftwareFramebufferCaptureBackend::open(
    std::uint32_t displayID) {
    // Makes an unknown display fail at opening. The answer is not kept: the run asks the provider
    // again on each grab.
    if (!provider_->geometry(displayID)) {
        throw DisplayCaptureError(DisplayCaptureErrorCase::displayNotFound, displayID);
    }
    return std::make_unique<SoftwareFramebufferRun>(provider_, displayID);
}

SoftwareTestPatternDisplay::SoftwareTestPatternDisplay(std::uint32_t displayID, int width,
                                                       int height)
    : displayID_(displayID), width_(width), height_(height) {
    // Four bytes a pixel with no row padding, which is why width_ * 4 serves as the stride
    // throughout. The factors are widened before multiplying so that a large size does not
    // overflow int.
    pixels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    TestPatternPainter::paint(pixels_.data(), width_, height_, width_ * 4, 0, 0);
}

void SoftwareTestPatternDisplay::paint(std::uint32_t frameCounter,
                                       std::uint64_t captureTimeNanoseconds) {
    {
        std::lock_guard lock(mutex_);
        TestPatternPainter::paint(pixels_.data(), width_, height_, width_ * 4, frameCounter,
                                  captureTimeNanoseconds);
        ++changeCounter_;
    }
    // Sent after the lock is released: a watcher that grabs from within its callback calls
    // changeCounter() and copyPixels(), which take the same mutex.
    changes_.notify();
}

void SoftwareTestPatternDisplay::resize(int width, int height) {
    {
        std::lock_guard lock(mutex_);
        width_ = width;
        height_ = height;
        pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
        // The new size starts again from the pattern of frame 0 and time 0, while changeCounter_
        // keeps rising, so runs notice the new picture.
        TestPatternPainter::paint(pixels_.data(), width_, height_, width_ * 4, 0, 0);
        ++changeCounter_;
    }
    changes_.notify();
}

void SoftwareTestPatternDisplay::remove() {
    {
        std::lock_guard lock(mutex_);
        // The counter stays as it is. The queries return nothing from now on, so the notification
        // below leads a run's next grab to displayNotFound.
        present_ = false;
    }
    changes_.notify();
}

std::unique_ptr<ChangeNotifier::Watch> SoftwareTestPatternDisplay::watchChanges(
    std::uint32_t displayID, std::function<void()> changed) const {
    // Needs no lock, because displayID_ never changes after construction.
    if (displayID != displayID_) return nullptr;
    return changes_.watch(std::move(changed));
}

std::optional<CaptureDisplayGeometry> SoftwareTestPatternDisplay::geometry(
    std::uint32_t displayID) const {
    std::lock_guard lock(mutex_);
    if (!present_ || displayID != displayID_) return std::nullopt;
    return CaptureDisplayGeometry{0, 0, width_, height_};
}

std::optional<std::uint64_t> SoftwareTestPatternDisplay::changeCounter(
    std::uint32_t displayID) const {
    std::lock_guard lock(mutex_);
    if (!present_ || displayID != displayID_) return std::nullopt;
    return changeCounter_;
}

std::optional<FramebufferProvider::Copy> SoftwareTestPatternDisplay::copyPixels(
    std::uint32_t displayID, Bytes& out) const {
    std::lock_guard lock(mutex_);
    if (!present_ || displayID != displayID_) return std::nullopt;
    out = pixels_;
    return Copy{changeCounter_, GrabbedPicture{width_, height_, width_ * 4}};
}

}  // namespace quorvel
