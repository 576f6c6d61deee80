#include "hostkit/video/xcb_display_capture_backend.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "hostkit/display/xcb_reply_deadline.hpp"
#include "hostkit/video/display_capturing.hpp"

namespace quorvel {

namespace {

bool intersects(const CaptureDisplayGeometry& g, int x, int y, int width, int height) {
    return x < g.x + g.width && g.x < x + width && y < g.y + g.height && g.y < y + height;
}

// Tells when the root window is damaged inside the display's rectangle: a
// connection and a thread of its own wait for the damage, since the run's own
// connection is read only by the capture's queue, when it grabs.
class DamageWatcher {
public:
    DamageWatcher(const std::string& displayName, std::function<void()> arrived)
        : arrived_(std::move(arrived)) {
        connection_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr);
        const xcb_query_extension_reply_t* damage =
            xcb_connection_has_error(connection_)
                ? nullptr
                : xcb_get_extension_data(connection_, &xcb_damage_id);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (!damage || !damage->present || wake_ < 0) {
            close();
            return;
        }
        damageEventBase_ = damage->first_event;
        std::free(xcb_deadline::waitRaw(connection_,
                                        xcb_damage_query_version(connection_, 1, 1).sequence,
                                        xcb_deadline::after(), nullptr));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        damage_ = xcb_generate_id(connection_);
        xcb_damage_create(connection_, damage_, root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(connection_);
        thread_ = std::thread([this] { watch(); });
    }
    ~DamageWatcher() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
            thread_.join();
        }
        close();
    }
    DamageWatcher(const DamageWatcher&) = delete;
    DamageWatcher& operator=(const DamageWatcher&) = delete;

    bool watching() const { return thread_.joinable(); }
    // Whether damage came since the last call. Set before the capture is
    // told: the damage event on the run's own connection may come later than
    // the grab this asks for, and the picture would wait for the next one.
    bool takeDamage() { return damaged_.exchange(false); }
    // The rectangle grabbed last; damage elsewhere wakes nobody.
    void watch(const CaptureDisplayGeometry& area) {
        std::lock_guard lock(areaLock_);
        area_ = area;
    }

private:
    void watch() {
        pollfd waits[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake_, POLLIN, 0}};
        while (true) {
            std::optional<CaptureDisplayGeometry> area;
            {
                std::lock_guard lock(areaLock_);
                area = area_;
            }
            bool damaged = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                if ((event->response_type & 0x7F) == damageEventBase_ + XCB_DAMAGE_NOTIFY) {
                    const auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                    damaged = damaged || !area ||
                              intersects(*area, notify->area.x, notify->area.y, notify->area.width,
                                         notify->area.height);
                }
                std::free(event);
            }
            // A lost server ends the run at its next grab, which is asked now.
            if (xcb_connection_has_error(connection_)) {
                arrived_();
                return;
            }
            if (damaged) {
                damaged_ = true;
                arrived_();
            }
            if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
            if (waits[1].revents != 0) return;
        }
    }

    void close() {
        if (wake_ >= 0) ::close(wake_);
        wake_ = -1;
        if (!connection_) return;
        if (damage_) xcb_damage_destroy(connection_, damage_);
        xcb_flush(connection_);
        xcb_disconnect(connection_);
        connection_ = nullptr;
    }

    const std::function<void()> arrived_;
    xcb_connection_t* connection_ = nullptr;
    xcb_damage_damage_t damage_ = 0;
    std::uint8_t damageEventBase_ = 0;
    int wake_ = -1;
    std::atomic<bool> damaged_{false};
    std::mutex areaLock_;
    std::optional<CaptureDisplayGeometry> area_;
    std::thread thread_;
};

class XcbDisplayCaptureRun final : public DisplayCaptureRun {
public:
    XcbDisplayCaptureRun(const std::string& displayName, std::uint32_t displayID,
                         DisplayGeometryLookup lookup, bool mayUseSharedMemory)
        : displayName_(displayName), displayID_(displayID), lookup_(std::move(lookup)) {
        connection_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) {
            xcb_disconnect(connection_);
            connection_ = nullptr;
            throw std::runtime_error("the X server cannot be reached");
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const xcb_query_extension_reply_t* damage =
            xcb_get_extension_data(connection_, &xcb_damage_id);
        if (!damage || !damage->present) {
            close();
            throw std::runtime_error("the X server has no XDamage");
        }
        damageEventBase_ = damage->first_event;
        // Answered before any later request is taken, in time or not.
        std::free(xcb_deadline::waitRaw(connection_,
                                        xcb_damage_query_version(connection_, 1, 1).sequence,
                                        xcb_deadline::after(), nullptr));
        damage_ = xcb_generate_id(connection_);
        xcb_damage_create(connection_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection_, &xcb_shm_id);
        usesSharedMemory_ = mayUseSharedMemory && shm && shm->present;
        xcb_flush(connection_);
    }
    ~XcbDisplayCaptureRun() override {
        watcher_.reset();
        close();
    }

    bool notifyArrivals(std::function<void()> arrived) override {
        watcher_ = std::make_unique<DamageWatcher>(displayName_, std::move(arrived));
        if (watcher_->watching()) return true;
        watcher_.reset();
        return false;
    }

    std::optional<GrabbedPicture> grab(bool force, Bytes& out) override {
        if (xcb_connection_has_error(connection_)) {
            throw std::runtime_error("the X server connection was lost");
        }
        const auto geometry = lookup_(displayID_);
        if (!geometry || geometry->width <= 0 || geometry->height <= 0) {
            throw DisplayCaptureError(DisplayCaptureErrorCase::displayNotFound, displayID_);
        }
        if (watcher_) watcher_->watch(*geometry);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7F) == damageEventBase_ + XCB_DAMAGE_NOTIFY) {
                const auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                damaged_ = damaged_ || intersects(*geometry, notify->area.x, notify->area.y,
                                                  notify->area.width, notify->area.height);
            }
            std::free(event);
        }
        if (watcher_ && watcher_->takeDamage()) damaged_ = true;
        // Nothing more is sent while the server has not answered the last
        // round trip: one that another client holds grabbed reads no request
        // of ours, and a tick's requests would fill the socket until a write
        // blocked this thread, one of the shared pool's, for the whole grab.
        if (!answering()) return std::nullopt;
        const bool changed = force || damaged_ || !(geometry_ == *geometry);
        xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
        if (!changed) {
            // Answered by the next tick, unless the server is held.
            unanswered_ = xcb_get_input_focus(connection_).sequence;
            xcb_flush(connection_);
            return std::nullopt;
        }
        const GrabbedPicture picture{geometry->width, geometry->height, geometry->width * 4};
        const std::size_t bytes =
            static_cast<std::size_t>(picture.stride) * static_cast<std::size_t>(picture.height);
        out.resize(bytes);
        if (usesSharedMemory_ && attach(bytes)) {
            xcb_generic_error_t* error = nullptr;
            const unsigned int sequence =
                xcb_shm_get_image(connection_, root_, static_cast<std::int16_t>(geometry->x),
                                  static_cast<std::int16_t>(geometry->y),
                                  static_cast<std::uint16_t>(geometry->width),
                                  static_cast<std::uint16_t>(geometry->height), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0)
                    .sequence;
            auto* reply = static_cast<xcb_shm_get_image_reply_t*>(answer(sequence, &error));
            if (unanswered_) return std::nullopt;
            const bool ok = reply && !error && reply->depth >= 24;
            std::free(reply);
            std::free(error);
            if (!ok) throw lostOrOutside();
            std::memcpy(out.data(), memory_, bytes);
        } else if (unanswered_) {
            return std::nullopt;  // the segment's attachment is not answered yet
        } else {
            xcb_generic_error_t* error = nullptr;
            const unsigned int sequence =
                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                              static_cast<std::int16_t>(geometry->x),
                              static_cast<std::int16_t>(geometry->y),
                              static_cast<std::uint16_t>(geometry->width),
                              static_cast<std::uint16_t>(geometry->height), ~0u)
                    .sequence;
            auto* reply = static_cast<xcb_get_image_reply_t*>(answer(sequence, &error));
            if (unanswered_) return std::nullopt;
            const bool ok = reply && !error && reply->depth >= 24 &&
                            static_cast<std::size_t>(xcb_get_image_data_length(reply)) >= bytes;
            if (ok) std::memcpy(out.data(), xcb_get_image_data(reply), bytes);
            std::free(reply);
            std::free(error);
            if (!ok) throw lostOrOutside();
        }
        // X leaves the padding byte of a 24-bit visual undefined.
        for (std::size_t i = 3; i < bytes; i += 4) out[i] = 0xFF;
        geometry_ = *geometry;
        damaged_ = false;
        return picture;
    }

private:
    // Whether the last round trip was answered; an answer that came late is
    // dropped.
    bool answering() {
        if (!unanswered_) return true;
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(connection_, *unanswered_, &reply, &error)) return false;
        std::free(reply);
        std::free(error);
        unanswered_.reset();
        return true;
    }

    // The answer of `sequence` within the capture's wait; none in time marks
    // it unanswered (the picture goes again once the server answers).
    void* answer(unsigned int sequence, xcb_generic_error_t** error) {
        bool timedOut = false;
        void* reply = xcb_deadline::waitRaw(connection_, sequence, xcb_deadline::after(), error,
                                            &timedOut, true);
        if (timedOut) unanswered_ = sequence;
        return reply;
    }

    std::runtime_error lostOrOutside() const {
        if (xcb_connection_has_error(connection_))
            return std::runtime_error("the X server connection was lost");
        return std::runtime_error("the display lies outside the X screen");
    }

    bool attach(std::size_t bytes) {
        if (memory_ && segmentBytes_ >= bytes) return true;
        detach();
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) return false;
        void* memory = shmat(id, nullptr, 0);
        shmctl(id, IPC_RMID, nullptr);  // gone once both sides detach
        if (memory == reinterpret_cast<void*>(-1)) return false;
        segment_ = xcb_generate_id(connection_);
        const xcb_void_cookie_t attached =
            xcb_shm_attach_checked(connection_, segment_, static_cast<std::uint32_t>(id), 0);
        bool timedOut = false;
        const int status =
            xcb_deadline::check(connection_, attached, xcb_deadline::after(), -1, &timedOut);
        if (timedOut) {
            // Taken or refused once the server answers: detached behind it,
            // and attached again at the next picture.
            xcb_shm_detach(connection_, segment_);
            unanswered_ = xcb_get_input_focus(connection_).sequence;
            xcb_flush(connection_);
            shmdt(memory);
            return false;
        }
        if (status != 0) {
            // The server writes the picture into the segment, so it attaches
            // it writable; a server on another machine cannot at all.
            shmdt(memory);
            usesSharedMemory_ = false;  // a remote server: plain GetImage from now on
            return false;
        }
        memory_ = memory;
        segmentBytes_ = bytes;
        return true;
    }

    void detach() {
        if (!memory_) return;
        xcb_shm_detach(connection_, segment_);
        shmdt(memory_);
        memory_ = nullptr;
        segmentBytes_ = 0;
    }

    void close() {
        if (!connection_) return;
        detach();
        if (damage_) xcb_damage_destroy(connection_, damage_);
        xcb_flush(connection_);
        xcb_disconnect(connection_);
        connection_ = nullptr;
    }

    const std::string displayName_;
    const std::uint32_t displayID_;
    const DisplayGeometryLookup lookup_;
    std::unique_ptr<DamageWatcher> watcher_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_damage_damage_t damage_ = 0;
    std::uint8_t damageEventBase_ = 0;
    bool usesSharedMemory_ = false;
    xcb_shm_seg_t segment_ = 0;
    void* memory_ = nullptr;
    std::size_t segmentBytes_ = 0;
    CaptureDisplayGeometry geometry_{};
    // Damage seen since the last picture.
    bool damaged_ = false;
    std::optional<unsigned int> unanswered_;
};

}  // namespace

XcbDisplayCaptureBackend::XcbDisplayCaptureBackend(std::string displayName,
                                                   DisplayGeometryLookup lookup,
                                                   bool mayUseSharedMemory)
    : displayName_(std::move(displayName)),
      lookup_(std::move(lookup)),
      mayUseSharedMemory_(mayUseSharedMemory) {}

std::optional<CaptureDisplayGeometry> XcbDisplayCaptureBackend::geometry(std::uint32_t displayID) {
    return lookup_(displayID);
}

std::unique_ptr<DisplayCaptureRun> XcbDisplayCaptureBackend::open(std::uint32_t displayID) {
    if (!lookup_(displayID))
        throw DisplayCaptureError(DisplayCaptureErrorCase::displayNotFound, displayID);
    return std::make_unique<XcbDisplayCaptureRun>(displayName_, displayID, lookup_,
                                                  mayUseSharedMemory_);
}

}  // namespace quorvel
