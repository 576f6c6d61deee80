#include "hostkit/video/wlr_screencopy_capture_backend.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "hostkit/video/display_capturing.hpp"
#include "hostkit/wayland/wayland_connection.hpp"
#include "hostkit/wayland/wlr_screencopy_protocol.hpp"

namespace quorvel {

namespace {

constexpr std::uint64_t kLargestBuffer = 256ull << 20;
// How long a grab waits for the compositor to describe the next frame's
// buffer; past it the next grab goes on where this one stopped.
constexpr std::chrono::milliseconds kCopyRequestWait{100};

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
        size_ = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
        const int fd = ::memfd_create("quorvel-screencopy", MFD_CLOEXEC);
        if (fd < 0) throw std::runtime_error("no memory for a screencopy buffer");
        if (::ftruncate(fd, static_cast<off_t>(size_)) != 0) {
            ::close(fd);
            throw std::runtime_error("no memory for a screencopy buffer");
        }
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

class WlrScreencopyCaptureRun final : public DisplayCaptureRun {
public:
    WlrScreencopyCaptureRun(const std::optional<std::string>& waylandDisplay,
                            std::uint32_t displayID, ScreencopyOutputLookup lookup,
                            std::chrono::milliseconds timeout)
        : displayID_(displayID), lookup_(std::move(lookup)), timeout_(timeout) {
        connection_ = WaylandConnection::open(waylandDisplay, timeout_);
        if (!connection_) throw std::runtime_error("the compositor cannot be reached");
        manager_ = static_cast<zwlr_screencopy_manager_v1*>(
            connection_->bind(zwlr_screencopy_manager_v1_interface, 2, 3));
        shm_ = static_cast<wl_shm*>(connection_->bind(wl_shm_interface, 1, 1));
        if (manager_ == nullptr || shm_ == nullptr) {
            throw std::runtime_error("the compositor has no screencopy");
        }
    }
    ~WlrScreencopyCaptureRun() override {
        dropFrame();
        buffer_.reset();
        if (shm_ != nullptr) wl_shm_destroy(shm_);
        if (manager_ != nullptr) screencopyManagerDestroy(manager_);
        if (connection_) wl_display_flush(connection_->display());
    }

    std::optional<GrabbedPicture> grab(bool force, Bytes& out) override {
        if (connection_->lost()) throw lostConnection();
        const std::optional<ScreencopyOutput> asked = lookup_(displayID_);
        const WaylandConnection::Output* output =
            asked ? connection_->output(asked->name) : nullptr;
        if (!asked || output == nullptr) {
            throw DisplayCaptureError(DisplayCaptureErrorCase::displayNotFound, displayID_);
        }
        if (frame_ && !(frame_->asked == *asked)) dropFrame();
        if (force) {
            dropFrame();
            startFrame(*asked, output->proxy, false);
            if (!connection_->dispatchUntil([&] { return frame_->ready || frame_->failed; },
                                            timeout_)) {
                if (connection_->lost()) throw lostConnection();
                throw std::runtime_error("the compositor did not copy the output in time");
            }
        } else {
            if (!frame_) startFrame(*asked, output->proxy, true);
            if (!connection_->dispatch(std::chrono::milliseconds(0))) throw lostConnection();
            // A copy the events just asked for goes out now, not with the next grab.
            wl_display_flush(connection_->display());
        }
        if (frame_->failed) throw std::runtime_error(describe(frame_->problem));
        if (!frame_->ready) return std::nullopt;

        const Frame& frame = *frame_;
        const GrabbedPicture picture{frame.width, frame.height, frame.width * 4};
        const std::size_t rowBytes = static_cast<std::size_t>(picture.stride);
        out.resize(rowBytes * static_cast<std::size_t>(picture.height));
        const bool opaque = buffer_->format() == WL_SHM_FORMAT_XRGB8888;
        for (int y = 0; y < frame.height; ++y) {
            std::uint8_t* row = out.data() + rowBytes * static_cast<std::size_t>(y);
            std::memcpy(row, buffer_->row(frame.yInverted ? frame.height - 1 - y : y), rowBytes);
            if (opaque) {
                for (std::size_t i = 3; i < rowBytes; i += 4) row[i] = 0xFF;
            }
        }
        // The next frame waits in the compositor for the output's next change.
        // Its copy is asked for and sent now: left to the next grab, it would
        // reach the compositor a frame interval late, and the change drawn in
        // between would come a frame late or merge with the next.
        dropFrame();
        startFrame(*asked, output->proxy, true);
        connection_->dispatchUntil([&] { return frame_->copying || frame_->failed; },
                                   std::min(timeout_, kCopyRequestWait));
        wl_display_flush(connection_->display());
        return picture;
    }

private:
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
        screencopyFrameAddListener(frame_->proxy, &kFrameListener, frame_.get());
        wl_display_flush(connection_->display());
    }

    void dropFrame() {
        if (!frame_) return;
        screencopyFrameDestroy(frame_->proxy);
        frame_.reset();
    }

    // Before version 3 the compositor describes one buffer and expects the
    // copy right after; since then it tells when it has described them all.
    void copy(Frame& frame) {
        if (frame.copying || frame.failed) return;
        if (!frame.offered) {
            frame.failed = true;
            if (frame.problem == ScreencopyBufferProblem::none)
                frame.problem = ScreencopyBufferProblem::unsupportedFormat;
            return;
        }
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
    }

    static void onBuffer(void* data, zwlr_screencopy_frame_v1* proxy, std::uint32_t format,
                         std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
        auto& frame = *static_cast<Frame*>(data);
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
    static void onDamage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                         std::uint32_t, std::uint32_t) {}
    static void onLinuxDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                              std::uint32_t) {}
    static void onBufferDone(void* data, zwlr_screencopy_frame_v1*) {
        auto& frame = *static_cast<Frame*>(data);
        frame.run->copy(frame);
    }
    static constexpr ZwlrScreencopyFrameV1Listener kFrameListener{
        onBuffer, onFlags, onReady, onFailed, onDamage, onLinuxDmabuf, onBufferDone};

    const std::uint32_t displayID_;
    const ScreencopyOutputLookup lookup_;
    const std::chrono::milliseconds timeout_;
    std::unique_ptr<WaylandConnection> connection_;
    zwlr_screencopy_manager_v1* manager_ = nullptr;
    wl_shm* shm_ = nullptr;
    std::unique_ptr<ShmBuffer> buffer_;
    std::unique_ptr<Frame> frame_;
};

}  // namespace

ScreencopyBufferProblem checkScreencopyBuffer(std::uint32_t format, std::uint32_t width,
                                              std::uint32_t height, std::uint32_t stride,
                                              const ScreencopyOutput& asked) {
    if (format != WL_SHM_FORMAT_ARGB8888 && format != WL_SHM_FORMAT_XRGB8888)
        return ScreencopyBufferProblem::unsupportedFormat;
    if (asked.pixelWidth <= 0 || asked.pixelHeight <= 0 ||
        width != static_cast<std::uint32_t>(asked.pixelWidth) ||
        height != static_cast<std::uint32_t>(asked.pixelHeight))
        return ScreencopyBufferProblem::unaskedSize;
    if (static_cast<std::uint64_t>(stride) < static_cast<std::uint64_t>(width) * 4)
        return ScreencopyBufferProblem::shortStride;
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
    return CaptureDisplayGeometry{0, 0, output->pixelWidth, output->pixelHeight};
}

std::unique_ptr<DisplayCaptureRun> WlrScreencopyCaptureBackend::open(std::uint32_t displayID) {
    if (!lookup_(displayID))
        throw DisplayCaptureError(DisplayCaptureErrorCase::displayNotFound, displayID);
    return std::make_unique<WlrScreencopyCaptureRun>(waylandDisplay_, displayID, lookup_, timeout_);
}

}  // namespace quorvel
