#include "hostkit/video/xcb_display_capture_backend.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "hostkit/video/display_capturing.hpp"

namespace quorvel {

namespace {

bool intersects(const CaptureDisplayGeometry& g, int x, int y, int width, int height) {
    return x < g.x + g.width && g.x < x + width && y < g.y + g.height && g.y < y + height;
}

class XcbDisplayCaptureRun final : public DisplayCaptureRun {
public:
    XcbDisplayCaptureRun(const std::string& displayName, std::uint32_t displayID,
                         DisplayGeometryLookup lookup, bool mayUseSharedMemory)
        : displayID_(displayID), lookup_(std::move(lookup)) {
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
        auto* version = xcb_damage_query_version_reply(
            connection_, xcb_damage_query_version(connection_, 1, 1), nullptr);
        std::free(version);
        damage_ = xcb_generate_id(connection_);
        xcb_damage_create(connection_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection_, &xcb_shm_id);
        usesSharedMemory_ = mayUseSharedMemory && shm && shm->present;
        xcb_flush(connection_);
    }
    ~XcbDisplayCaptureRun() override { close(); }

    std::optional<GrabbedPicture> grab(bool force, Bytes& out) override {
        if (xcb_connection_has_error(connection_)) {
            throw std::runtime_error("the X server connection was lost");
        }
        const auto geometry = lookup_(displayID_);
        if (!geometry || geometry->width <= 0 || geometry->height <= 0) {
            throw DisplayCaptureError(DisplayCaptureErrorCase::displayNotFound, displayID_);
        }
        bool changed = force || !(geometry_ == *geometry);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7F) == damageEventBase_ + XCB_DAMAGE_NOTIFY) {
                const auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                changed = changed || intersects(*geometry, notify->area.x, notify->area.y,
                                                notify->area.width, notify->area.height);
            }
            std::free(event);
        }
        xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
        xcb_flush(connection_);
        if (!changed) return std::nullopt;
        geometry_ = *geometry;
        const GrabbedPicture picture{geometry->width, geometry->height, geometry->width * 4};
        const std::size_t bytes =
            static_cast<std::size_t>(picture.stride) * static_cast<std::size_t>(picture.height);
        out.resize(bytes);
        if (usesSharedMemory_ && attach(bytes)) {
            xcb_generic_error_t* error = nullptr;
            auto* reply = xcb_shm_get_image_reply(
                connection_,
                xcb_shm_get_image(connection_, root_, static_cast<std::int16_t>(geometry->x),
                                  static_cast<std::int16_t>(geometry->y),
                                  static_cast<std::uint16_t>(geometry->width),
                                  static_cast<std::uint16_t>(geometry->height), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
                &error);
            const bool ok = reply && !error && reply->depth >= 24;
            std::free(reply);
            std::free(error);
            if (!ok) throw lostOrOutside();
            std::memcpy(out.data(), memory_, bytes);
        } else {
            xcb_generic_error_t* error = nullptr;
            auto* reply = xcb_get_image_reply(
                connection_,
                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                              static_cast<std::int16_t>(geometry->x),
                              static_cast<std::int16_t>(geometry->y),
                              static_cast<std::uint16_t>(geometry->width),
                              static_cast<std::uint16_t>(geometry->height), ~0u),
                &error);
            const bool ok = reply && !error && reply->depth >= 24 &&
                            static_cast<std::size_t>(xcb_get_image_data_length(reply)) >= bytes;
            if (ok) std::memcpy(out.data(), xcb_get_image_data(reply), bytes);
            std::free(reply);
            std::free(error);
            if (!ok) throw lostOrOutside();
        }
        // X leaves the padding byte of a 24-bit visual undefined.
        for (std::size_t i = 3; i < bytes; i += 4) out[i] = 0xFF;
        return picture;
    }

private:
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
        xcb_generic_error_t* error = xcb_request_check(
            connection_,
            xcb_shm_attach_checked(connection_, segment_, static_cast<std::uint32_t>(id), 0));
        if (error) {
            // The server writes the picture into the segment, so it attaches
            // it writable; a server on another machine cannot at all.
            std::free(error);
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

    const std::uint32_t displayID_;
    const DisplayGeometryLookup lookup_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_damage_damage_t damage_ = 0;
    std::uint8_t damageEventBase_ = 0;
    bool usesSharedMemory_ = false;
    xcb_shm_seg_t segment_ = 0;
    void* memory_ = nullptr;
    std::size_t segmentBytes_ = 0;
    CaptureDisplayGeometry geometry_{};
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
