#pragma once

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

namespace quorvel {

// Waiting for an X server's answer with a deadline. libxcb's own reply calls
// wait for as long as the server takes, and a server grabbed by another
// client (XGrabServer) answers nobody else until it lets go: a caller that
// must stay responsive gives up at its deadline instead. A reply that comes
// after the deadline is discarded by libxcb when it arrives. Any thread, one
// connection per caller at a time.
namespace xcb_deadline {

using Clock = std::chrono::steady_clock;

// How long the input, window and display paths wait for one answer.
inline constexpr std::chrono::milliseconds kReplyWait{250};

inline Clock::time_point after(std::chrono::nanoseconds wait = kReplyWait) {
    return Clock::now() + wait;
}

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// The reply (or the error) of `sequence`, or nothing when the deadline passed
// first or the connection broke; `timedOut` tells which.
// `keepLate` leaves a reply that missed its deadline to the caller, who
// can poll for it later (xcb_poll_for_reply) to tell when the server answers
// again.
inline void* waitRaw(xcb_connection_t* connection, unsigned int sequence,
                     Clock::time_point deadline, xcb_generic_error_t** error,
                     bool* timedOut = nullptr, bool keepLate = false) {
    if (error) *error = nullptr;
    if (timedOut) *timedOut = false;
    if (connection == nullptr || xcb_connection_has_error(connection)) return nullptr;
    if (xcb_flush(connection) <= 0) return nullptr;
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* failure = nullptr;
        if (xcb_poll_for_reply(connection, sequence, &reply, &failure)) {
            if (error) {
                *error = failure;
            } else {
                std::free(failure);
            }
            return reply;
        }
        if (xcb_connection_has_error(connection)) return nullptr;
        const auto now = Clock::now();
        if (now >= deadline) {
            if (!keepLate) xcb_discard_reply(connection, sequence);
            if (timedOut) *timedOut = true;
            return nullptr;
        }
        // Short slices: another thread reading events on the connection may
        // take the reply off the socket, and then nothing wakes this poll.
        const auto slice = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(5));
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&descriptor, 1,
               static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
    }
}

// One typed reply: `wait<xcb_get_geometry_reply_t>(c, cookie.sequence, deadline)`.
template <class Reply>
Owned<Reply> wait(xcb_connection_t* connection, unsigned int sequence, Clock::time_point deadline,
                  bool* timedOut = nullptr) {
    return Owned<Reply>(
        static_cast<Reply*>(waitRaw(connection, sequence, deadline, nullptr, timedOut)));
}

// The status of a checked request without a reply: 0 when the server took
// it, its X error code, or `lost` when the connection broke or the deadline
// passed. A request without a reply completes only once a later one is
// answered, so one is sent behind it.
inline int check(xcb_connection_t* connection, xcb_void_cookie_t cookie, Clock::time_point deadline,
                 int lost, bool* timedOut = nullptr) {
    if (timedOut) *timedOut = false;
    if (connection == nullptr || xcb_connection_has_error(connection)) return lost;
    const xcb_get_input_focus_cookie_t sync = xcb_get_input_focus(connection);
    Owned<xcb_get_input_focus_reply_t> focus(static_cast<xcb_get_input_focus_reply_t*>(
        waitRaw(connection, sync.sequence, deadline, nullptr, timedOut)));
    if (!focus) {
        xcb_discard_reply(connection, cookie.sequence);
        return lost;
    }
    void* none = nullptr;
    xcb_generic_error_t* failure = nullptr;
    if (!xcb_poll_for_reply(connection, cookie.sequence, &none, &failure)) return lost;
    std::free(none);
    Owned<xcb_generic_error_t> owned(failure);
    return owned ? owned->error_code : 0;
}

// Whether the server answers a round trip before the deadline.
inline bool sync(xcb_connection_t* connection, Clock::time_point deadline) {
    if (connection == nullptr || xcb_connection_has_error(connection)) return false;
    return static_cast<bool>(wait<xcb_get_input_focus_reply_t>(
        connection, xcb_get_input_focus(connection).sequence, deadline));
}

}  // namespace xcb_deadline
}  // namespace quorvel
