/*
 * Moves the pointer to a root position and tells whether it got there, or reads its place and
 * buttons. Both calls hold the mutex, get their connection from connect() and wait for one
 * QueryPointer answer up to a deadline. The server handles a client's requests in order, so a
 * query sent behind a warp already sees its effect.
 */
#include "hostkit/input/xcb_pointer_warper.hpp"

#include <xcb/xcb.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "hostkit/display/xcb_reply_deadline.hpp"

namespace quorvel {
namespace {

// Warps come from the main actor: an answer is waited for no longer than
// the input path waits.
template <class T>
T* answer(xcb_connection_t* connection, unsigned int sequence) {
    // The cast is unchecked: T must be the reply type of the request behind `sequence`. The caller
    // frees the result.
    return static_cast<T*>(
        xcb_deadline::waitRaw(connection, sequence, xcb_deadline::after(), nullptr));
}

}  // namespace

struct XcbPointerWarper::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;

    ~Connection() {
        if (connection) xcb_disconnect(connection);
    }
};

XcbPointerWarper::XcbPointerWarper(std::string displayName)
    : displayName_(std::move(displayName)) {}

// Defined here because the unique_ptr needs the complete Connection to delete it.
XcbPointerWarper::~XcbPointerWarper() = default;

bool XcbPointerWarper::connect() {
    // An xcb connection never recovers from an error, so a broken one is replaced.
    if (connection_ && !xcb_connection_has_error(connection_->connection)) return true;
    connection_.reset();
    auto opened = std::make_unique<Connection>();
    opened->connection =
        xcb_connect(displayName_.empty() ? nullptr : displayName_.c_str(), nullptr);
    if (xcb_connection_has_error(opened->connection)) return false;
    const xcb_setup_t* setup = xcb_get_setup(opened->connection);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (screens.rem == 0) return false;
    opened->root = screens.data->root;
    // Stored only once usable; after a failure the member stays empty and the next call tries
    // again.
    connection_ = std::move(opened);
    return true;
}

bool XcbPointerWarper::warp(double x, double y) {
    // NaN would pass the range test below, since its comparisons are all false.
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    // The protocol's coordinates are 16-bit.
    constexpr double lowest = std::numeric_limits<std::int16_t>::min();
    constexpr double highest = std::numeric_limits<std::int16_t>::max();
    const double rx = std::round(x);
    const double ry = std::round(y);
    // Tested after rounding and before the cast: 32767.4 becomes 32767 and passes, 32767.5 becomes
    // 32768 and is refused.
    if (rx < lowest || rx > highest || ry < lowest || ry > highest) return false;
    const auto px = static_cast<std::int16_t>(rx);
    const auto py = static_cast<std::int16_t>(ry);

    std::lock_guard lock(mutex_);
    if (!connect()) return false;
    xcb_connection_t* c = connection_->connection;
    xcb_warp_pointer(c, XCB_NONE, connection_->root, 0, 0, 0, 0, px, py);
    xcb_query_pointer_reply_t* reply =
        answer<xcb_query_pointer_reply_t>(c, (xcb_query_pointer(c, connection_->root)).sequence);
    // Without an answer the result is false, though the pointer may have moved.
    if (!reply) return false;
    // Asked for x 5000 on a root 1920 wide, the server stops at 1919 and this is false.
    const bool arrived = reply->root_x == px && reply->root_y == py;
    std::free(reply);
    return arrived;
}

std::optional<PointerState> XcbPointerWarper::pointerState() {
    std::lock_guard lock(mutex_);
    if (!connect()) return std::nullopt;
    xcb_connection_t* c = connection_->connection;
    xcb_query_pointer_reply_t* reply =
        answer<xcb_query_pointer_reply_t>(c, (xcb_query_pointer(c, connection_->root)).sequence);
    if (!reply) return std::nullopt;
    // The mask also carries modifiers: Shift alone (1) counts as no button, Shift with button 1
    // (257) leaves 256 and counts.
    constexpr std::uint16_t buttons = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 |
                                      XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5;
    PointerState state{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y),
                       (reply->mask & buttons) != 0};
    std::free(reply);
    return state;
}

}  // namespace quorvel
