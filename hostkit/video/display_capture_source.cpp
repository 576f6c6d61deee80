#include "hostkit/video/display_capture_source.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

extern "C" {
#include <libswscale/swscale.h>
}

namespace quorvel {

struct DisplayCaptureSource::Scaler {
    SwsContext* context = nullptr;
    ~Scaler() { sws_freeContext(context); }
};

// One capture run: the backend's run and what the pacing keeps between ticks.
struct DisplayCaptureSource::Run {
    std::uint32_t displayID = 0;
    std::unique_ptr<DisplayCaptureRun> capture;
    // A picture of another size than the output's, before it is fitted.
    Bytes picture;
    // Whether the last picture had the output's size, so the next is grabbed
    // straight into a frame's own buffer, with no copy of it afterwards.
    bool pictureFitsOutput = false;
    std::optional<VideoSampleBuffer> lastFrame;
    std::uint64_t lastDeliveredAt = 0;
    std::uint64_t nextDue = 0;  // when the next tick is due; 0 before the first
    // A run that tells when a picture arrives: ticks follow its arrivals.
    bool arrivalDriven = false;
    // Pacing on arrival, as a virtual schedule: the time the next frame is
    // due at the asked rate. A frame may go up to half a period before it,
    // never earlier, so the rate holds on average and no two frames come
    // closer than half a period.
    std::uint64_t frameDue = 0;
    // Under the lock: when the tick asked runs (0 none), and its number; a
    // tick that is not the last one asked does nothing.
    std::uint64_t nextTickAt = 0;
    std::uint64_t tickGeneration = 0;
    // Set while an arrival is on its way to the queue, so a burst of them
    // costs one task.
    std::shared_ptr<std::atomic<bool>> arrivalPosted = std::make_shared<std::atomic<bool>>(false);
    Scaler scaler;
    TaskHandle nextTick;
};

namespace {

// Scales `picture` into an output buffer of the settings' size, keeping its
// shape: black bars fill what it does not cover.
void fitInto(const Bytes& picture, const GrabbedPicture& size, std::uint8_t* out, int outWidth,
             int outHeight, SwsContext*& scaler) {
    const int outStride = outWidth * 4;
    if (size.width == outWidth && size.height == outHeight) {
        for (int y = 0; y < outHeight; ++y) {
            std::memcpy(out + static_cast<std::ptrdiff_t>(y) * outStride,
                        picture.data() + static_cast<std::ptrdiff_t>(y) * size.stride,
                        static_cast<std::size_t>(outStride));
        }
        return;
    }
    const double factor = std::min(static_cast<double>(outWidth) / size.width,
                                   static_cast<double>(outHeight) / size.height);
    const int fittedWidth =
        std::clamp(static_cast<int>(std::lround(size.width * factor)), 1, outWidth);
    const int fittedHeight =
        std::clamp(static_cast<int>(std::lround(size.height * factor)), 1, outHeight);
    const int left = (outWidth - fittedWidth) / 2;
    const int top = (outHeight - fittedHeight) / 2;
    for (int y = 0; y < outHeight; ++y) {
        std::uint32_t* row =
            reinterpret_cast<std::uint32_t*>(out + static_cast<std::ptrdiff_t>(y) * outStride);
        std::fill(row, row + outWidth, 0xFF000000u);  // opaque black, little-endian BGRA
    }
    scaler = sws_getCachedContext(scaler, size.width, size.height, AV_PIX_FMT_BGRA, fittedWidth,
                                  fittedHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                  nullptr);
    if (!scaler) return;
    const std::uint8_t* source[4] = {picture.data(), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {size.stride, 0, 0, 0};
    std::uint8_t* target[4] = {out + static_cast<std::ptrdiff_t>(top) * outStride + left * 4,
                               nullptr, nullptr, nullptr};
    const int targetStride[4] = {outStride, 0, 0, 0};
    sws_scale(scaler, source, sourceStride, 0, size.height, target, targetStride);
}

}  // namespace

std::shared_ptr<DisplayCaptureSource> DisplayCaptureSource::create(
    std::shared_ptr<DisplayCaptureBackend> backend, std::shared_ptr<TaskRunner> sampleQueue) {
    return std::shared_ptr<DisplayCaptureSource>(
        new DisplayCaptureSource(std::move(backend), std::move(sampleQueue)));
}

DisplayCaptureSource::DisplayCaptureSource(std::shared_ptr<DisplayCaptureBackend> backend,
                                           std::shared_ptr<TaskRunner> sampleQueue)
    : backend_(std::move(backend)),
      sampleQueue_(std::move(sampleQueue)),
      // Steady capture holds two pictures (the last frame, kept for the idle
      // repeat, and the one being grabbed) and now and then a third the
      // encoder has not converted yet; more kept idle after a burst would be
      // tens of megabytes each on the largest displays.
      pool_(PixelBufferPool::create(3)) {}

DisplayCaptureSource::~DisplayCaptureSource() {
    std::lock_guard lock(stateLock_);
    if (run_) run_->nextTick.cancel();
}

void DisplayCaptureSource::start(std::uint32_t displayID, int width, int height,
                                 int framesPerSecond, bool useHDR, bool showsCursor) {
    ActiveCaptureSettings settings{width,  height, framesPerSecond, framesPerSecond, 1.0,
                                   useHDR, false};
    (void)showsCursor;  // the pointer is never drawn into the picture; receivers draw it
    settings.validate();
    if (!backend_->geometry(displayID)) {
        throw DisplayCaptureError(DisplayCaptureErrorCase::displayNotFound, displayID);
    }
    auto run = std::make_shared<Run>();
    run->displayID = displayID;
    run->capture = backend_->open(displayID);
    // Holds neither the source nor the run: it runs on the backend's thread,
    // where dropping the last reference would end the run from inside it.
    run->arrivalDriven =
        run->capture->notifyArrivals([queue = sampleQueue_, posted = run->arrivalPosted,
                                      weak = weak_from_this(), weakRun = std::weak_ptr<Run>(run)] {
            if (posted->exchange(true)) return;
            queue->post([weak, weakRun] {
                auto self = weak.lock();
                auto current = weakRun.lock();
                if (self && current) self->arrive(current);
            });
        });
    std::shared_ptr<Run> previous;
    {
        std::lock_guard lock(stateLock_);
        previous = std::exchange(run_, run);
        activeSettings_ = settings;
        hasDeliveredCompleteFrame_ = false;
    }
    if (previous) previous->nextTick.cancel();
    scheduleTick(run, std::chrono::nanoseconds::zero());
}

void DisplayCaptureSource::update(int framesPerSecond, double scale) {
    if (framesPerSecond < 15 || framesPerSecond > 240 || !std::isfinite(scale) || scale < 0.5 ||
        scale > 1.0) {
        throw DisplayCaptureError(DisplayCaptureErrorCase::invalidTuning);
    }
    std::lock_guard lock(stateLock_);
    if (!run_ || !activeSettings_) throw DisplayCaptureError(DisplayCaptureErrorCase::notRunning);
    ActiveCaptureSettings next = *activeSettings_;
    next.framesPerSecond = framesPerSecond;
    next.scale = scale;
    next.validate();
    activeSettings_ = next;
}

void DisplayCaptureSource::updateCursorVisibility(bool showsCursor) {
    std::lock_guard lock(stateLock_);
    if (!run_ || !activeSettings_ || activeSettings_->showsCursor == showsCursor) return;
    activeSettings_->showsCursor = showsCursor;
}

void DisplayCaptureSource::stop() {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(stateLock_);
        run = std::exchange(run_, nullptr);
        activeSettings_.reset();
        hasDeliveredCompleteFrame_ = false;
    }
    if (run) run->nextTick.cancel();
}

std::optional<ActiveCaptureSettings> DisplayCaptureSource::activeSettings() const {
    std::lock_guard lock(stateLock_);
    return activeSettings_;
}

std::uint64_t DisplayCaptureSource::deliveredFrameCount() const {
    std::lock_guard lock(stateLock_);
    return deliveredFrames_;
}

void DisplayCaptureSource::scheduleTick(const std::shared_ptr<Run>& run,
                                        std::chrono::nanoseconds delay) {
    const std::uint64_t due = sampleQueue_->now() + static_cast<std::uint64_t>(delay.count());
    std::uint64_t generation;
    {
        std::lock_guard lock(stateLock_);
        if (run_ != run) return;
        generation = ++run->tickGeneration;
        run->nextTickAt = due;
    }
    auto task = [weak = weak_from_this(), weakRun = std::weak_ptr<Run>(run), generation] {
        auto self = weak.lock();
        auto current = weakRun.lock();
        if (self && current) self->tick(current, generation);
    };
    TaskHandle handle = delay.count() == 0 ? TaskHandle{} : sampleQueue_->postDelayed(delay, task);
    if (delay.count() == 0) sampleQueue_->post(task);
    std::lock_guard lock(stateLock_);
    if (run_ == run && run->tickGeneration == generation) run->nextTick = handle;
}

void DisplayCaptureSource::arrive(const std::shared_ptr<Run>& run) {
    // Cleared first: an arrival from here on asks again.
    run->arrivalPosted->store(false);
    const std::uint64_t now = sampleQueue_->now();
    std::uint64_t wanted;
    TaskHandle asked;
    {
        std::lock_guard lock(stateLock_);
        if (run_ != run || !activeSettings_) return;
        const std::uint64_t period =
            1'000'000'000ULL / static_cast<std::uint64_t>(activeSettings_->framesPerSecond);
        const std::uint64_t earliest = run->frameDue > period / 2 ? run->frameDue - period / 2 : 0;
        wanted = std::max(now, earliest);
        // A tick asked for sooner takes this picture too.
        if (run->nextTickAt != 0 && run->nextTickAt <= wanted) return;
        asked = run->nextTick;
    }
    asked.cancel();
    scheduleTick(run, std::chrono::nanoseconds(wanted - now));
}

void DisplayCaptureSource::tick(const std::shared_ptr<Run>& run, std::uint64_t generation) {
    const std::uint64_t tickStart = sampleQueue_->now();
    ActiveCaptureSettings settings;
    bool first;
    {
        std::lock_guard lock(stateLock_);
        // A tick asked again since is the one that runs.
        if (run_ != run || !activeSettings_ || run->tickGeneration != generation) return;
        run->nextTickAt = 0;
        settings = *activeSettings_;
        first = !run->lastFrame;
    }
    const int width = settings.outputWidth();
    const int height = settings.outputHeight();
    const std::size_t frameBytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    std::shared_ptr<Bytes> pixels = run->pictureFitsOutput ? pool_->acquire(frameBytes) : nullptr;
    Bytes& target = pixels ? *pixels : run->picture;
    std::optional<GrabbedPicture> grabbed;
    try {
        grabbed = run->capture->grab(first, target);
    } catch (...) {
        {
            std::lock_guard lock(stateLock_);
            if (run_ != run) return;
            run_.reset();
            activeSettings_.reset();
            hasDeliveredCompleteFrame_ = false;
        }
        if (onStop) onStop(captureFailureOf(std::current_exception()));
        return;
    }
    const std::uint64_t now = sampleQueue_->now();
    std::optional<VideoSampleBuffer> sample;
    if (grabbed && grabbed->width > 0 && grabbed->height > 0) {
        const bool fits = grabbed->width == width && grabbed->height == height &&
                          grabbed->stride == width * 4 && target.size() == frameBytes;
        if (!pixels || !fits) {
            auto fitted = pool_->acquire(frameBytes);
            fitInto(target, *grabbed, fitted->data(), width, height, run->scaler.context);
            pixels = std::move(fitted);
        }
        run->pictureFitsOutput = fits;
        // From here pictures go straight into frames: the fitting buffer is let go.
        if (fits && !run->picture.empty()) Bytes().swap(run->picture);
        sample = VideoSampleBuffer{std::move(pixels),
                                   PixelFormat::bgra,
                                   width,
                                   height,
                                   width * 4,
                                   MediaTime::fromNanoseconds(now),
                                   now};
    } else if (run->lastFrame && now - run->lastDeliveredAt >=
                                     static_cast<std::uint64_t>(
                                         std::chrono::nanoseconds(kIdleRepeatInterval).count())) {
        sample = *run->lastFrame;
        sample->presentationTime = MediaTime::fromNanoseconds(now);
        sample->captureTimeNanoseconds = now;
    }
    if (sample) {
        run->lastFrame = sample;
        run->lastDeliveredAt = now;
        {
            std::lock_guard lock(stateLock_);
            if (run_ != run) return;
            hasDeliveredCompleteFrame_ = true;
            ++deliveredFrames_;
        }
        if (onSampleBuffer) onSampleBuffer(std::move(*sample));
    }
    const std::uint64_t period =
        1'000'000'000ULL / static_cast<std::uint64_t>(settings.framesPerSecond);
    const std::uint64_t finished = sampleQueue_->now();
    if (run->arrivalDriven) {
        if (sample) run->frameDue = std::max(run->frameDue, now) + period;
        // Arrivals ask for the ticks that grab; this one is the idle repeat,
        // or the retry of a first picture the run did not have yet.
        const std::uint64_t idleDue =
            run->lastDeliveredAt +
            static_cast<std::uint64_t>(std::chrono::nanoseconds(kIdleRepeatInterval).count());
        const std::uint64_t due = run->lastFrame ? idleDue : finished + period;
        scheduleTick(run, std::chrono::nanoseconds(due > finished ? due - finished : 0));
        return;
    }
    // Ticks keep to a grid of whole periods, so the time a frame takes to grab
    // and hand on does not stretch the rate. A run that fell a whole period
    // behind starts a new grid instead of catching up in a burst.
    std::uint64_t due = (run->nextDue == 0 ? tickStart : run->nextDue) + period;
    if (due <= finished) due = finished + period;
    run->nextDue = due;
    scheduleTick(run, std::chrono::nanoseconds(due - finished));
}

void DisplayCaptureSource::waitForCompleteFrame(std::chrono::nanoseconds timeout,
                                                CancellationFlag cancelled,
                                                std::function<void(bool)> done) {
    pollCompleteFrame(sampleQueue_->now() +
                          static_cast<std::uint64_t>(std::max<std::int64_t>(0, timeout.count())),
                      std::move(cancelled), std::move(done));
}

void DisplayCaptureSource::pollCompleteFrame(std::uint64_t deadline, CancellationFlag cancelled,
                                             std::function<void(bool)> done) {
    const bool beforeDeadline = sampleQueue_->now() < deadline;
    bool reading;
    {
        std::lock_guard lock(stateLock_);
        reading = run_ && hasDeliveredCompleteFrame_;
    }
    if (!beforeDeadline || reading) {
        done(reading);
        return;
    }
    if (cancelled && cancelled->load()) {
        done(false);
        return;
    }
    sampleQueue_->postDelayed(
        kCompleteFramePoll, [weak = weak_from_this(), deadline, cancelled = std::move(cancelled),
                             done = std::move(done)]() mutable {
            if (auto self = weak.lock()) {
                self->pollCompleteFrame(deadline, std::move(cancelled), std::move(done));
            } else {
                done(false);
            }
        });
}

}  // namespace quorvel
