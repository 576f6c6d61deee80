/*
 * Keeps a short-lived copy of the X server's monitor rectangles and renews it on a private
 * connection. Callers that may wait run refreshIfOld(), which calls look() and stores its result;
 * callers that must not wait read the stored map and leave a request for the looker thread.
 * connectionMutex_ covers the connection and a whole look, listingMutex_ covers the stored listing
 * and the thread's flags. Where both are held, connectionMutex_ is taken first.
 */
#include "hostkit/display/x11_monitor_registry.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "hostkit/display/xcb_reply_deadline.hpp"

namespace quorvel {
namespace {

struct FreeReply {
    // libxcb hands out replies as malloc'd blocks, so they go back through free and not delete.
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
    : displayName_(std::move(displayName)), maximumAge_(maximumAge) {
    // refreshIfOld() expects its caller to hold connectionMutex_, and the constructor keeps to
    // that rule too.
    std::lock_guard guard(connectionMutex_);
    refreshIfOld();
}

X11MonitorRegistry::~X11MonitorRegistry() {
    {
        // The flag changes under the lock the looker's wait uses, so the thread cannot test it,
        // miss the change and then sleep through the notify.
        std::lock_guard guard(listingMutex_);
        stopping_ = true;
    }
    lookWanted_.notify_one();
    // The thread may be in the middle of a look, so it has to end before the connection is closed.
    if (looker_.joinable()) looker_.join();
    if (connection_) xcb_disconnect(connection_);
}

bool X11MonitorRegistry::isOld(std::chrono::steady_clock::time_point now) const {
    return !listedAt_ || now - *listedAt_ >= maximumAge_;
}

bool X11MonitorRegistry::refreshIfOld() {
    // Taken before the look, so time spent waiting for the server counts towards the listing's
    // age.
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard guard(listingMutex_);
        if (!isOld(now)) return true;
    }
    std::optional<Listing> seen = look();
    std::lock_guard guard(listingMutex_);
    if (!seen) {
        // With no timestamp isOld() is true, so the next caller tries the server again at once.
        listedAt_.reset();
        monitors_.clear();
        listed_ = false;
        return false;
    }
    if (seen->stalled) {
        // What was listed stands for a while, so that callers do not wait
        // on every look while another client holds the server.
        listedAt_ = now + kStalledBackoff - maximumAge_;
    } else {
        monitors_ = std::move(seen->monitors);
        listedAt_ = now;
    }
    listed_ = true;
    return true;
}

std::optional<X11MonitorRectangle> X11MonitorRegistry::find(std::uint32_t displayID) {
    std::lock_guard connection(connectionMutex_);
    std::optional<std::chrono::steady_clock::time_point> keptFrom;
    {
        std::lock_guard guard(listingMutex_);
        keptFrom = listedAt_;
    }
    refreshIfOld();
    {
        std::lock_guard guard(listingMutex_);
        auto found = monitors_.find(displayID);
        if (found != monitors_.end()) return found->second;
        // A display made since the kept listing is not in it: a capture that
        // starts on a display just created must not be told it is gone. Only
        // a miss in a kept listing pays the extra round trip.
        if (!keptFrom || listedAt_ != keptFrom) return std::nullopt;
        // Dropping the stamp forces the second refreshIfOld() to look. connectionMutex_ is held
        // throughout, so no other look can come in between.
        listedAt_.reset();
    }
    refreshIfOld();
    std::lock_guard guard(listingMutex_);
    auto found = monitors_.find(displayID);
    if (found == monitors_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::map<std::uint32_t, X11MonitorRectangle>> X11MonitorRegistry::monitors() {
    std::lock_guard connection(connectionMutex_);
    if (!refreshIfOld()) return std::nullopt;
    std::lock_guard guard(listingMutex_);
    return monitors_;
}

std::optional<X11MonitorRectangle> X11MonitorRegistry::lastKnown(std::uint32_t displayID) {
    std::lock_guard guard(listingMutex_);
    if (isOld(std::chrono::steady_clock::now())) askForLook();
    auto found = monitors_.find(displayID);
    if (found == monitors_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::map<std::uint32_t, X11MonitorRectangle>>
X11MonitorRegistry::lastKnownMonitors() {
    std::lock_guard guard(listingMutex_);
    if (isOld(std::chrono::steady_clock::now())) askForLook();
    if (!listed_) return std::nullopt;
    return monitors_;
}

void X11MonitorRegistry::askForLook() {
    // Requests made while one is pending or running fold into it.
    if (lookAsked_ || stopping_) return;
    lookAsked_ = true;
    if (!looker_.joinable()) looker_ = std::thread([this] { runLooks(); });
    lookWanted_.notify_one();
}

void X11MonitorRegistry::runLooks() {
    std::unique_lock guard(listingMutex_);
    for (;;) {
        lookWanted_.wait(guard, [this] { return lookAsked_ || stopping_; });
        if (stopping_) return;
        // Released before connectionMutex_ is taken: find() locks in the opposite order, and
        // holding both the wrong way round would deadlock.
        guard.unlock();
        {
            std::lock_guard connection(connectionMutex_);
            refreshIfOld();
        }
        guard.lock();
        lookAsked_ = false;
    }
}

std::optional<X11MonitorRegistry::Listing> X11MonitorRegistry::look() {
    if (connection_ && xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        // The sequence number belongs to the closed connection and means nothing on a new one.
        unanswered_.reset();
    }
    if (!connection_) {
        connection_ = xcb_connect(displayName_.empty() ? nullptr : displayName_.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) {
            xcb_disconnect(connection_);
            connection_ = nullptr;
            return std::nullopt;
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    if (unanswered_) {
        // Nothing more is sent to a server that has not answered: it would
        // lie unread in the socket until a write blocked.
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(connection_, *unanswered_, &reply, &error)) {
            if (xcb_connection_has_error(connection_)) return std::nullopt;
            // refreshIfOld() ignores the empty map when `stalled` is set and keeps what it had.
            return Listing{{}, true};
        }
        std::free(reply);
        std::free(error);
        unanswered_.reset();
    }
    bool timedOut = false;
    // Both requests go out before either answer is awaited, so a look costs one round trip.
    const auto geometryCookie = xcb_get_geometry(connection_, root_);
    const auto monitorsCookie = xcb_randr_get_monitors(connection_, root_, 1);
    Reply<xcb_get_geometry_reply_t> screen(
        answer<xcb_get_geometry_reply_t>(connection_, geometryCookie.sequence, &timedOut));
    Reply<xcb_randr_get_monitors_reply_t> listed(
        answer<xcb_randr_get_monitors_reply_t>(connection_, monitorsCookie.sequence, &timedOut));
    if ((!screen || !listed) && timedOut && !xcb_connection_has_error(connection_)) {
        // Answered once the server took everything sent before it.
        unanswered_ = xcb_get_input_focus(connection_).sequence;
        // Nothing waits for this reply, so without the flush the request could stay in the
        // client's buffer.
        xcb_flush(connection_);
        return Listing{{}, true};
    }
    // No timeout here means an X error or a lost connection, which drops the listing.
    if (!screen || !listed) return std::nullopt;
    Listing listing;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(listed.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        const X11MonitorRectangle rectangle{info->x, info->y, info->width, info->height};
        // On a 1920 pixel wide screen a monitor at x 1920 with width 1280 ends at 3200 and is left
        // out.
        const bool inside = rectangle.width >= 1 && rectangle.height >= 1 && rectangle.x >= 0 &&
                            rectangle.y >= 0 && rectangle.x + rectangle.width <= screen->width &&
                            rectangle.y + rectangle.height <= screen->height;
        if (inside) listing.monitors[info->name] = rectangle;
    }
    return listing;
}

}  // namespace quorvel
