/*
 * Copies a Wayland output into shared memory on a background thread and hands the newest picture
 * to whoever grabs. The backend looks the output up and opens a run; the run's thread asks for a
 * copy, and the listener callbacks record its progress in a Frame that the thread's loop examines
 * after each dispatch. A finished copy is repacked into a back picture and swapped with the held
 * one under the mutex, where grab() finds it. A failure takes the same road as a stored exception
 * and ends the thread, while the run itself stays until its destructor joins.
 */
#include "hostkit/video/wlr_screencopy_capture_backend.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "hostkit/video/display_capturing.hpp"
#include "hostkit/wayland/wayland_connection.hpp"
#include "hostkit/wayland/wlr_screencopy_protocol.hpp"

namespace quorvel {

namespace {

// Being below 2^31, this limit also keeps the pool size within the signed 32-bit argument of
// wl_shm_create_pool.
constexpr std::uint64_t kLargestBuffer = 256ull << 20;

const char* describe(ScreencopyBufferProblem problem) {
    switch (problem) {
        case ScreencopyBufferProblem::unsupportedFormat:
            return "the compositor offers no 32-bit BGRA buffer";
        case ScreencopyBufferProblem::unaskedSize:
            return "the compositor asks for a buffer of another size than the output's";
        case ScreencopyBufferProblem::shortStride:
            return "the compositor asks for rows shorter than the output's";
        case ScreencopyBufferProblem::tooLarge:
            return "the compositor asks for a buffer past 256 MiB";
        // A copy that failed without a fault in the buffer description leaves `none`, which gets
        // the general text below.
        case ScreencopyBufferProblem::none:
            break;
    }
    return "the compositor could not copy the output";
}

// A wl_shm buffer in a memfd of the run's own, mapped for reading.
class ShmBuffer {
public:
    ShmBuffer(wl_shm* shm, std::uint32_t format, int width, int height, int stride)
        : format_(format), width_(width), height_(height), stride_(stride) {
        // Widened before multiplying, so the product is not formed in int. checkScreencopyBuffer()
        // has already bounded it for the descriptions that reach this constructor.
        size_ = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
        const int fd = ::memfd_create("quorvel-screencopy", MFD_CLOEXEC);
        if (fd < 0) throw std::runtime_error("no memory for a screencopy buffer");
        if (::ftruncate(fd, static_cast<off_t>(size_)) != 0) {
            ::close(fd);
            throw std::runtime_error("no memory for a screencopy buffer");
        }
        // The mapping must be shared: with a private one the compositor's writes to the memfd
        // would not be sure to show up here.
        void* memory = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            ::close(fd);
            throw std::runtime_error("no memory for a screencopy buffer");
        }
        memory_ = static_cast<std::uint8_t*>(memory);
        pool_ = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size_));
        // The compositor holds its own copy of the descriptor now.
        ::close(fd);
        buffer_ = wl_shm_pool_create_buffer(pool_, 0, width, height, stride, format);
    }
    ~ShmBuffer() {
        if (buffer_ != nullptr) wl_buffer_destroy(buffer_);
        if (pool_ != nullptr) wl_shm_pool_destroy(pool_);
        ::munmap(memory_, size_);
    }
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    // All four values must match, since the wl_buffer was created with them; a change of stride
    // alone calls for a new buffer.
    bool fits(std::uint32_t format, int width, int height, int stride) const {
        return format == format_ && width == width_ && height == height_ && stride == stride_;
    }
    wl_buffer* buffer() const { return buffer_; }
    const std::uint8_t* row(int y) const {
        return memory_ + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride_);
    }
    std::uint32_t format() const { return format_; }

private:
    std::uint32_t format_;
    int width_, height_, stride_;
    std::size_t size_ = 0;
    std::uint8_t* memory_ = nullptr;
    wl_shm_pool* pool_ = nullptr;
    wl_buffer* buffer_ = nullptr;
};

// One run: a dispatch thread of its own keeps a copy always asked of the
// compositor and holds the latest picture it copied, so a grab takes it at
// once and no grab waits on the compositor. Asked only after a grab, the next
// copy would reach the compositor up to a frame interval late: a change drawn
// in between would be missed, and the last change before the output rests
// never delivered. The Wayland connection is the thread's alone once it runs;
// the held picture, the output asked and the failure are shared under a lock.
class WlrScreencopyCaptureRun final : public DisplayCaptureRun {
public:
    WlrScreencopyCaptureRun(const std::optional<std::string>& waylandDisplay,
                            std::uint32_t displayID, ScreencopyOutput asked,
                            ScreencopyOutputLookup lookup, std::chrono::milliseconds timeout)
        : displayID_(displayID),
          lookup_(std::move(lookup)),
          timeout_(timeout),
          asked_(std::move(asked)) {
        connection_ = WaylandConnection::open(waylandDisplay, timeout_);
        if (!connection_) throw std::runtime_error("the compositor cannot be reached");
        manager_ = static_cast<zwlr_screencopy_manager_v1*>(
            connection_->bind(zwlr_screencopy_manager_v1_interface, 2, 3));
        shm_ = static_cast<wl_shm*>(connection_->bind(wl_shm_interface, 1, 1));
        if (manager_ == nullptr || shm_ == nullptr) {
            // A constructor that throws gets no destructor call, so whichever of the two proxies
            // was bound is destroyed by hand, before the connection member goes.
            if (shm_ != nullptr) wl_shm_destroy(shm_);
            if (manager_ != nullptr) screencopyManagerDestroy(manager_);
            throw std::runtime_error("the compositor has no screencopy");
        }
        // Started last, because the thread uses the connection, the manager and the shm object at
        // once and without a lock.
        thread_ = std::thread([this] { dispatchFrames(); });
    }
    ~WlrScreencopyCaptureRun() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // From here on the connection belongs to this thread, so the proxies can be destroyed
        // without a race. The frame goes before the buffer its copy may still be writing to, and
        // the connection itself closes later, with the members.
        thread_.join();
        dropFrame();
        buffer_.reset();
        wl_shm_destroy(shm_);
        screencopyManagerDestroy(manager_);
        wl_display_flush(connection_->display());
    }

    // Told on the dispatch thread once a copy is held or the run failed.
    bool notifyArrivals(std::function<void()> arrived) override {
        std::lock_guard lock(mutex_);
        // May replace the callback while the thread runs: publish() and fail() take their own copy
        // under the same lock.
        arrived_ = std::move(arrived);
        return true;
    }

    std::optional<GrabbedPicture> grab(bool force, Bytes& out) override {
        // Looked up on each grab, and before the lock is taken, so a slow lookup does not hold up
        // the dispatch thread. This is also how a change of mode is noticed.
        const std::optional<ScreencopyOutput> asked = lookup_(displayID_);
        if (!asked) throw DisplayCaptureError(DisplayCaptureErrorCase::displayNotFound, displayID_);
        std::unique_lock lock(mutex_);
        if (!(*asked == asked_)) {
            // Another output or mode: what is held shows the old one.
            asked_ = *asked;
            // The dispatch thread sees the new asked_ on its next round and starts over. The
            // sequence numbers run on across the change, so the new output's first picture still
            // counts as untaken.
            held_.reset();
        }
        // Checked before the held picture, and failure_ is not cleared again: after a failure each
        // grab that finds its output throws, even if an earlier picture is still held.
        if (failure_) std::rethrow_exception(failure_);
        if (force && !held_) {
            // The wait releases the mutex, which publish() needs in order to store the picture.
            // The predicate also watches for a failure, so a dead connection ends the wait early.
            if (!copied_.wait_for(lock, timeout_, [&] { return held_ || failure_; })) {
                throw std::runtime_error("the compositor did not copy the output in time");
            }
            if (failure_) std::rethrow_exception(failure_);
        }
        // Without force a picture is delivered once: after number 7 was taken, grabs return
        // nothing until number 8 is held. With force, number 7 is given again.
        if (!held_ || (!force && held_->sequence == takenSequence_)) return std::nullopt;
        // Copied, not moved, so that a later forced grab can have the same picture while the
        // output rests.
        out.assign(held_->pixels.begin(), held_->pixels.end());
        takenSequence_ = held_->sequence;
        return held_->picture;
    }

private:
    // The progress of one copy request. Its address is the listener's user data, so it lives on
    // the heap and must outlast the proxy.
    struct Frame {
        WlrScreencopyCaptureRun* run = nullptr;
        zwlr_screencopy_frame_v1* proxy = nullptr;
        ScreencopyOutput asked;
        bool withDamage = false;
        bool offered = false;  // a usable shm buffer was described
        bool copying = false;
        bool ready = false;
        bool failed = false;
        bool yInverted = false;
        ScreencopyBufferProblem problem = ScreencopyBufferProblem::none;
        std::uint32_t format = 0;
        int width = 0, height = 0, stride = 0;
    };
    // A copied picture, rows top first, BGRA.
    struct Held {
        Bytes pixels;
        GrabbedPicture picture;
        std::uint64_t sequence = 0;
        ScreencopyOutput asked;
    };

    // The dispatch thread: a copy of the output asked is always on its way;
    // the first is a plain one (the picture now), every later one waits for
    // the output's next change.
    void dispatchFrames() {
        // Chooses between the two kinds of copy: false asks for a plain one, true for one that
        // waits for damage.
        bool copiedBefore = false;
        while (true) {
            ScreencopyOutput asked;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                asked = asked_;
            }
            if (frame_ && !(frame_->asked == asked)) {
                dropFrame();
                // Without this the first copy of the new output would wait for a change, and a
                // resting output would show nothing.
                copiedBefore = false;
            }
            if (!frame_) {
                // Searched anew for each copy, since an output may have gone away since the last
                // one.
                const WaylandConnection::Output* output = connection_->output(asked.name);
                if (output == nullptr) {
                    fail(std::make_exception_ptr(
                        DisplayCaptureError(DisplayCaptureErrorCase::displayNotFound, displayID_)));
                    return;
                }
                startFrame(asked, output->proxy, copiedBefore);
            }
            // Short waits, so a run that ends is not held up by a resting output.
            if (!connection_->dispatch(std::chrono::milliseconds(20))) {
                fail(std::make_exception_ptr(lostConnection()));
                return;
            }
            // A frame always exists here, as one was started above if there was none. The
            // callbacks merely set flags during dispatch; acting on them here means no frame is
            // destroyed inside its own callback.
            if (frame_->failed) {
                fail(std::make_exception_ptr(std::runtime_error(describe(frame_->problem))));
                return;
            }
            if (frame_->ready) {
                publish(*frame_);
                copiedBefore = true;
                // The next round finds no frame and starts the next copy straight away. The shm
                // buffer is kept for it.
                dropFrame();
            }
        }
    }

    void publish(const Frame& frame) {
        // The result is tightly packed whatever the compositor's stride: at 1920 pixels a row is
        // 7680 bytes, and any padding behind it in the shm buffer is left out.
        back_.picture = {frame.width, frame.height, frame.width * 4};
        back_.asked = frame.asked;
        const std::size_t rowBytes = static_cast<std::size_t>(back_.picture.stride);
        back_.pixels.resize(rowBytes * static_cast<std::size_t>(frame.height));
        // The fourth byte of XRGB8888 has no defined value, so it is set to full alpha below to
        // make the result valid BGRA.
        const bool opaque = buffer_->format() == WL_SHM_FORMAT_XRGB8888;
        for (int y = 0; y < frame.height; ++y) {
            std::uint8_t* row = back_.pixels.data() + rowBytes * static_cast<std::size_t>(y);
            // An inverted picture is read bottom up: with 1080 rows, row 0 comes from row 1079 of
            // the buffer.
            std::memcpy(row, buffer_->row(frame.yInverted ? frame.height - 1 - y : y), rowBytes);
            if (opaque) {
                for (std::size_t i = 3; i < rowBytes; i += 4) row[i] = 0xFF;
            }
        }
        std::function<void()> arrived;
        {
            std::lock_guard lock(mutex_);
            // A picture of an output no longer asked is nobody's.
            if (!(back_.asked == asked_)) return;
            back_.sequence = ++sequence_;
            // The swap needs something to swap with. Afterwards back_ owns the previous picture's
            // memory, which the next publish() refills, so equal sizes need no new allocation.
            if (!held_) held_ = Held{};
            std::swap(*held_, back_);
            arrived = arrived_;
        }
        copied_.notify_all();
        // Called without the mutex, because a callback that grabs on this thread would otherwise
        // lock it twice.
        if (arrived) arrived();
    }

    void fail(std::exception_ptr failure) {
        std::function<void()> arrived;
        {
            std::lock_guard lock(mutex_);
            // Kept as an exception pointer, so grab() rethrows the original type on its caller's
            // thread, DisplayCaptureError included.
            failure_ = std::move(failure);
            arrived = arrived_;
        }
        copied_.notify_all();
        // The grab it asks for ends the run.
        if (arrived) arrived();
    }

    std::runtime_error lostConnection() const {
        return std::runtime_error("the compositor connection was lost");
    }

    void startFrame(const ScreencopyOutput& asked, wl_output* output, bool withDamage) {
        frame_ = std::make_unique<Frame>();
        frame_->run = this;
        frame_->asked = asked;
        frame_->withDamage = withDamage;
        // The pointer goes with the picture: nothing else shows it to a receiver.
        frame_->proxy = screencopyCaptureOutput(manager_, true, output);
        // The listener is attached before anything is dispatched, so the frame's first events
        // already find it.
        screencopyFrameAddListener(frame_->proxy, &kFrameListener, frame_.get());
        wl_display_flush(connection_->display());
    }

    void dropFrame() {
        if (!frame_) return;
        // The proxy goes first: its listener data points at the Frame freed on the next line.
        screencopyFrameDestroy(frame_->proxy);
        frame_.reset();
    }

    // Before version 3 the compositor describes one buffer and expects the
    // copy right after; since then it tells when it has described them all.
    void copy(Frame& frame) {
        // Before version 3 each buffer event leads here, so a second one must not send a second
        // copy request.
        if (frame.copying || frame.failed) return;
        if (!frame.offered) {
            frame.failed = true;
            if (frame.problem == ScreencopyBufferProblem::none)
                frame.problem = ScreencopyBufferProblem::unsupportedFormat;
            return;
        }
        // Kept from copy to copy while the description stays the same. Replacing it is possible
        // because one frame exists at a time and this one has not asked for its copy yet.
        if (!buffer_ || !buffer_->fits(frame.format, frame.width, frame.height, frame.stride)) {
            buffer_.reset();
            buffer_ = std::make_unique<ShmBuffer>(shm_, frame.format, frame.width, frame.height,
                                                  frame.stride);
        }
        frame.copying = true;
        if (frame.withDamage) {
            screencopyFrameCopyWithDamage(frame.proxy, buffer_->buffer());
        } else {
            screencopyFrameCopy(frame.proxy, buffer_->buffer());
        }
        // Sent now: the copy must be on its way before the output's next change.
        wl_display_flush(connection_->display());
    }

    static void onBuffer(void* data, zwlr_screencopy_frame_v1* proxy, std::uint32_t format,
                         std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
        auto& frame = *static_cast<Frame*>(data);
        // The first usable description wins; later ones must not alter the size and format a copy
        // may already be using.
        if (frame.offered) return;
        const ScreencopyBufferProblem problem =
            checkScreencopyBuffer(format, width, height, stride, frame.asked);
        if (problem == ScreencopyBufferProblem::none) {
            frame.offered = true;
            frame.format = format;
            frame.width = static_cast<int>(width);
            frame.height = static_cast<int>(height);
            frame.stride = static_cast<int>(stride);
        } else if (frame.problem == ScreencopyBufferProblem::none ||
                   problem != ScreencopyBufferProblem::unsupportedFormat) {
            // An unsupported format does not replace a fault already noted, while the other faults
            // do. After a short stride and then an unknown format, the short stride is reported.
            frame.problem = problem;
        }
        if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(proxy)) < 3) frame.run->copy(frame);
    }
    static void onFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
        static_cast<Frame*>(data)->yInverted = (flags & kScreencopyFrameFlagYInvert) != 0;
    }
    static void onReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                        std::uint32_t) {
        auto& frame = *static_cast<Frame*>(data);
        // Ready without a copy asked would read a buffer nobody filled.
        if (frame.copying) {
            frame.ready = true;
        } else {
            frame.failed = true;
        }
    }
    static void onFailed(void* data, zwlr_screencopy_frame_v1*) {
        static_cast<Frame*>(data)->failed = true;
    }
    // The damaged area is not used, since publish() takes the whole picture. The listener still
    // needs a function for each event.
    static void onDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                         std::uint32_t, std::uint32_t) {}
    static void onLinuxDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                              std::uint32_t) {}
    static void onBufferDone(void* data, zwlr_screencopy_frame_v1*) {
        auto& frame = *static_cast<Frame*>(data);
        frame.run->copy(frame);
    }
    // libwayland picks the function by the event's number, so the order must follow the protocol's
    // events.
    static constexpr ZwlrScreencopyFrameV1Listener kFrameListener{
        onBuffer, onFlags, onReady, onFailed, onDamage, onLinuxDmabuf, onBufferDone};

    const std::uint32_t displayID_;
    const ScreencopyOutputLookup lookup_;
    const std::chrono::milliseconds timeout_;
    std::unique_ptr<WaylandConnection> connection_;
    zwlr_screencopy_manager_v1* manager_ = nullptr;
    wl_shm* shm_ = nullptr;
    // The dispatch thread's own.
    std::unique_ptr<ShmBuffer> buffer_;
    std::unique_ptr<Frame> frame_;
    // The picture publish() fills without the lock; only the swap with held_ needs it.
    Held back_;

    std::mutex mutex_;  // guards what follows
    std::condition_variable copied_;
    bool stopping_ = false;
    ScreencopyOutput asked_;
    std::optional<Held> held_;
    // Raised before use, so the first picture is number 1 and differs from the 0 that
    // takenSequence_ starts with.
    std::uint64_t sequence_ = 0;
    std::uint64_t takenSequence_ = 0;
    std::exception_ptr failure_;
    std::function<void()> arrived_;

    std::thread thread_;
};

}  // namespace

ScreencopyBufferProblem checkScreencopyBuffer(std::uint32_t format, std::uint32_t width,
                                              std::uint32_t height, std::uint32_t stride,
                                              const ScreencopyOutput& asked) {
    if (format != WL_SHM_FORMAT_ARGB8888 && format != WL_SHM_FORMAT_XRGB8888)
        return ScreencopyBufferProblem::unsupportedFormat;
    // The mode is tested for positive sizes before the casts, which would turn a negative size
    // into a large unsigned one.
    if (asked.pixelWidth <= 0 || asked.pixelHeight <= 0 ||
        width != static_cast<std::uint32_t>(asked.pixelWidth) ||
        height != static_cast<std::uint32_t>(asked.pixelHeight))
        return ScreencopyBufferProblem::unaskedSize;
    // Rows may be longer than the pixels but not shorter: a width of 1920 needs at least 7680
    // bytes.
    if (static_cast<std::uint64_t>(stride) < static_cast<std::uint64_t>(width) * 4)
        return ScreencopyBufferProblem::shortStride;
    // Multiplied in 64 bits: a stride of 262,144 with 65,536 rows makes 2^34 bytes, which would
    // wrap to 0 in 32 bits and pass.
    if (static_cast<std::uint64_t>(stride) * height > kLargestBuffer ||
        stride > static_cast<std::uint32_t>(INT32_MAX))
        return ScreencopyBufferProblem::tooLarge;
    return ScreencopyBufferProblem::none;
}

WlrScreencopyCaptureBackend::WlrScreencopyCaptureBackend(std::optional<std::string> waylandDisplay,
                                                         ScreencopyOutputLookup lookup,
                                                         std::chrono::milliseconds timeout)
    : waylandDisplay_(std::move(waylandDisplay)), lookup_(std::move(lookup)), timeout_(timeout) {}

std::optional<CaptureDisplayGeometry> WlrScreencopyCaptureBackend::geometry(
    std::uint32_t displayID) {
    const auto output = lookup_(displayID);
    if (!output) return std::nullopt;
    // The origin is zero because a run copies a whole output chosen by name, not a part of a
    // larger screen.
    return CaptureDisplayGeometry{0, 0, output->pixelWidth, output->pixelHeight};
}

std::unique_ptr<DisplayCaptureRun> WlrScreencopyCaptureBackend::open(std::uint32_t displayID) {
    const std::optional<ScreencopyOutput> asked = lookup_(displayID);
    if (!asked) throw DisplayCaptureError(DisplayCaptureErrorCase::displayNotFound, displayID);
    // The run gets the lookup as well as this first answer, because it compares the two again on
    // each grab.
    return std::make_unique<WlrScreencopyCaptureRun>(waylandDisplay_, displayID, *asked, lookup_,
                                                     timeout_);
}

}  // namespace quorvel
