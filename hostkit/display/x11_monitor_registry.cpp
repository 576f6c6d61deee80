#include "hostkit/display/x11_monitor_registry.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "hostkit/display/xcb_reply_deadline.hpp"

namespace quorvel {
namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

template <class T>
T* answer(xcb_connection_t* connection, unsigned int sequence, bool* timedOut) {
    return static_cast<T*>(
        xcb_deadline::waitRaw(connection, sequence, xcb_deadline::after(), nullptr, timedOut));
}

// After a look the server did not answer in time, the listing is kept this
// long before it is asked again.
constexpr std::chrono::seconds kStalledBackoff{1};

}  // namespace

X11MonitorRegistry::X11MonitorRegistry(std::string displayName, std::chrono::nanoseconds maximumAge)
    : displayName_(std::move(displayName)), maximumAge_(maximumAge) {}

X11MonitorRegistry::~X11MonitorRegistry() {
    if (connection_) xcb_disconnect(connection_);
}

bool X11MonitorRegistry::refreshIfOld() {
    const auto now = std::chrono::steady_clock::now();
    if (listedAt_ && now - *listedAt_ < maximumAge_) return true;
    stalled_ = false;
    if (refresh()) {
        // A look that got no answer in time counts for longer.
        listedAt_ = stalled_ ? now + kStalledBackoff - maximumAge_ : now;
        return true;
    }
    listedAt_.reset();
    monitors_.clear();
    return false;
}

std::optional<X11MonitorRectangle> X11MonitorRegistry::find(std::uint32_t displayID) {
    std::lock_guard guard(mutex_);
    const auto keptFrom = listedAt_;
    refreshIfOld();
    auto found = monitors_.find(displayID);
    // A display made since the kept listing is not in it: a capture that
    // starts on a display just created must not be told it is gone. Only a
    // miss in a kept listing pays the extra round trip.
    if (found == monitors_.end() && keptFrom && listedAt_ == keptFrom) {
        listedAt_.reset();
        refreshIfOld();
        found = monitors_.find(displayID);
    }
    if (found == monitors_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::map<std::uint32_t, X11MonitorRectangle>> X11MonitorRegistry::monitors() {
    std::lock_guard guard(mutex_);
    if (!refreshIfOld()) return std::nullopt;
    return monitors_;
}

bool X11MonitorRegistry::refresh() {
    if (connection_ && xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
    }
    if (!connection_) {
        connection_ = xcb_connect(displayName_.empty() ? nullptr : displayName_.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) {
            xcb_disconnect(connection_);
            connection_ = nullptr;
            return false;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    bool timedOut = false;
    const auto geometryCookie = xcb_get_geometry(connection_, root_);
    const auto monitorsCookie = xcb_randr_get_monitors(connection_, root_, 1);
    Reply<xcb_get_geometry_reply_t> screen(
        answer<xcb_get_geometry_reply_t>(connection_, geometryCookie.sequence, &timedOut));
    Reply<xcb_randr_get_monitors_reply_t> listed(
        answer<xcb_randr_get_monitors_reply_t>(connection_, monitorsCookie.sequence, &timedOut));
    if ((!screen || !listed) && timedOut && !xcb_connection_has_error(connection_)) {
        // Held by another client: what was listed stands for a while, so
        // callers on the main actor do not wait on every look.
        stalled_ = true;
        return true;
    }
    if (!screen || !listed) return false;
    monitors_.clear();
    for (auto it = xcb_randr_get_monitors_monitors_iterator(listed.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        const X11MonitorRectangle rectangle{info->x, info->y, info->width, info->height};
        const bool inside = rectangle.width >= 1 && rectangle.height >= 1 && rectangle.x >= 0 &&
                            rectangle.y >= 0 && rectangle.x + rectangle.width <= screen->width &&
                            rectangle.y + rectangle.height <= screen->height;
        if (inside) monitors_[info->name] = rectangle;
    }
    return true;
}

}  // namespace quorvel
