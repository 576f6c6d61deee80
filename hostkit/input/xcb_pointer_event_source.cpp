/*
 * Turns pointer motion on the X server into position callbacks. start() subscribes on the root
 * window and hands the connection and both callbacks to a thread; there run() drains the queued
 * events, asks the server once where the pointer is and passes that on, so an event is only a
 * wake-up and its coordinates go unread. run() uses the connection and the pipe without the mutex,
 * so stop() has to join the thread before it releases either.
 */
#include "hostkit/input/xcb_pointer_event_source.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

#include "core/input/cursor_packet.hpp"

namespace quorvel {

// Owns the connection, so the early returns in start() and currentPosition() disconnect by
// themselves. xcb_connect() returns an object even when it fails, and that one needs
// xcb_disconnect() too.
struct XcbPointerEventSource::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    ~Connection() {
        if (connection) xcb_disconnect(connection);
    }
    std::optional<PointerMotion> query() const {
        // Blocks for one round trip. The reply is malloc'ed by xcb and freed here; a failed
        // request or a lost connection gives null.
        auto* reply =
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
        if (!reply) return std::nullopt;
        PointerMotion motion{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y),
                             0};
        std::free(reply);
        return motion;
    }
};

XcbPointerEventSource::XcbPointerEventSource(std::string displayName,
                                             std::shared_ptr<InjectedPointerMotionMarks> marks)
    : displayName_(std::move(displayName)), marks_(std::move(marks)) {}

XcbPointerEventSource::~XcbPointerEventSource() {
    stop();
}

bool XcbPointerEventSource::start(std::function<void(const PointerMotion&)> onMotion,
                                  std::function<void()> onFailure) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return true;
    auto connection = std::make_unique<Connection>();
    connection->connection =
        xcb_connect(displayName_.empty() ? nullptr : displayName_.c_str(), nullptr);
    if (xcb_connection_has_error(connection->connection)) return false;
    connection->root = xcb_setup_roots_iterator(xcb_get_setup(connection->connection)).data->root;
    const xcb_query_extension_reply_t* xinput =
        xcb_get_extension_data(connection->connection, &xcb_input_id);
    if (!xinput || !xinput->present) return false;
    // XInput2 expects a client to announce its version before its other requests. The answer is
    // waited for but not examined.
    std::free(xcb_input_xi_query_version_reply(
        connection->connection, xcb_input_xi_query_version(connection->connection, 2, 0), nullptr));
    // The request reads the mask words directly behind the head, so the two must stay adjacent;
    // the head's 1 is the mask's length in 4-byte words.
    struct {
        xcb_input_event_mask_t head;
        xcb_input_xi_event_mask_t mask;
    } raw{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
    xcb_input_xi_select_events(connection->connection, connection->root, 1, &raw.head);
    const std::uint32_t core = XCB_EVENT_MASK_POINTER_MOTION;
    xcb_change_window_attributes(connection->connection, connection->root, XCB_CW_EVENT_MASK,
                                 &core);
    xcb_flush(connection->connection);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // Set before the thread starts, since run() reads it at once.
    connection_ = std::move(connection);
    thread_ = std::thread([this, onMotion = std::move(onMotion), onFailure = std::move(onFailure)] {
        run(onMotion, onFailure);
    });
    return true;
}

void XcbPointerEventSource::run(std::function<void(const PointerMotion&)> onMotion,
                                std::function<void()> onFailure) {
    pthread_setname_np(pthread_self(), "quorvel.cursor");
    xcb_connection_t* connection = connection_->connection;
    pollfd waits[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (true) {
        bool moved = false;
        // The whole queue is emptied first: forty queued motions cost one query and one callback.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            // The top bit only marks events made with SendEvent.
            const std::uint8_t type = event->response_type & 0x7F;
            moved = moved || type == XCB_GE_GENERIC || type == XCB_MOTION_NOTIFY;
            std::free(event);
        }
        if (xcb_connection_has_error(connection)) {
            if (onFailure) onFailure();
            return;
        }
        if (moved) {
            if (auto position = connection_->query()) {
                if (marks_ && marks_->takeMark(position->x, position->y)) {
                    position->userData = kRemotePointerEventMarker;
                }
                onMotion(*position);
            }
        }
        if (::poll(waits, 2, -1) < 0 && errno != EINTR) return;
        // Anything on the pipe ends the loop; the byte is never read.
        if (waits[1].revents != 0) return;  // stop()
    }
}

void XcbPointerEventSource::stop() {
    // Held across the join, which works because run() never takes it. Call this from a thread
    // other than the callbacks' own, as the join waits for them to return.
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wake_[1], &byte, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    wake_[0] = wake_[1] = -1;
    connection_.reset();
}

std::optional<PointerMotion> XcbPointerEventSource::currentPosition() {
    std::lock_guard lock(mutex_);
    // xcb lets several threads share a connection, so this may overlap run()'s own query.
    if (connection_) return connection_->query();
    Connection once;
    once.connection = xcb_connect(displayName_.empty() ? nullptr : displayName_.c_str(), nullptr);
    if (xcb_connection_has_error(once.connection)) return std::nullopt;
    once.root = xcb_setup_roots_iterator(xcb_get_setup(once.connection)).data->root;
    return once.query();
}

}  // namespace quorvel
