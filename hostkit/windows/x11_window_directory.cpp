#include "hostkit/windows/x11_window_directory.hpp"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace quorvel {

struct X11WindowDirectory::Connection {
    xcb_ewmh_connection_t ewmh{};
    int screen = 0;
    bool ready = false;
};

X11WindowDirectory::X11WindowDirectory(const std::optional<std::string>& display)
    : connection_(std::make_unique<Connection>()) {
    xcb_connection_t* connection =
        xcb_connect(display ? display->c_str() : nullptr, &connection_->screen);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection, &connection_->ewmh);
    if (cookies == nullptr || !xcb_ewmh_init_atoms_replies(&connection_->ewmh, cookies, nullptr)) {
        xcb_disconnect(connection);
        return;
    }
    connection_->ready = true;
}

X11WindowDirectory::~X11WindowDirectory() {
    if (!connection_->ready) return;
    xcb_connection_t* connection = connection_->ewmh.connection;
    xcb_ewmh_connection_wipe(&connection_->ewmh);
    xcb_disconnect(connection);
}

bool X11WindowDirectory::isConnected() const {
    return connection_->ready && !xcb_connection_has_error(connection_->ewmh.connection);
}

std::vector<std::uint32_t> X11WindowDirectory::windowsTopFirst() {
    std::vector<std::uint32_t> windows;
    if (!isConnected()) return windows;
    xcb_ewmh_connection_t* ewmh = &connection_->ewmh;
    xcb_ewmh_get_windows_reply_t list{};
    // The stacking list runs bottom to top; the plain client list, where a
    // window manager offers only that, in mapping order.
    if (xcb_ewmh_get_client_list_stacking_reply(
            ewmh, xcb_ewmh_get_client_list_stacking(ewmh, connection_->screen), &list, nullptr)) {
        std::size_t count = std::min<std::size_t>(list.windows_len, maximumWindows);
        windows.assign(list.windows + (list.windows_len - count), list.windows + list.windows_len);
        std::reverse(windows.begin(), windows.end());
        xcb_ewmh_get_windows_reply_wipe(&list);
    } else if (xcb_ewmh_get_client_list_reply(
                   ewmh, xcb_ewmh_get_client_list(ewmh, connection_->screen), &list, nullptr)) {
        std::size_t count = std::min<std::size_t>(list.windows_len, maximumWindows);
        windows.assign(list.windows, list.windows + count);
        xcb_ewmh_get_windows_reply_wipe(&list);
    }
    return windows;
}

std::optional<std::int32_t> X11WindowDirectory::processOf(std::uint32_t window) {
    if (!isConnected()) return std::nullopt;
    xcb_ewmh_connection_t* ewmh = &connection_->ewmh;
    std::uint32_t pid = 0;
    // The helper accepts only one 32-bit CARDINAL.
    if (!xcb_ewmh_get_wm_pid_reply(ewmh, xcb_ewmh_get_wm_pid(ewmh, window), &pid, nullptr))
        return std::nullopt;
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int32_t>(pid);
}

std::optional<WindowDirectory::Kind> X11WindowDirectory::kindOf(std::uint32_t window) {
    if (!isConnected()) return std::nullopt;
    xcb_ewmh_connection_t* ewmh = &connection_->ewmh;
    xcb_connection_t* connection = ewmh->connection;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, ewmh->_NET_WM_WINDOW_TYPE, XCB_ATOM_ANY, 0, 64),
        nullptr);
    if (reply == nullptr) return std::nullopt;  // destroyed
    std::optional<Kind> kind;
    if (reply->type == XCB_ATOM_NONE) {
        kind = Kind::plain;  // untyped windows are normal ones
    } else if (reply->type == XCB_ATOM_ATOM && reply->format == 32 &&
               xcb_get_property_value_length(reply) >= 4) {
        // The first type is the one the client prefers.
        auto first = *static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        kind =
            (first == ewmh->_NET_WM_WINDOW_TYPE_NORMAL || first == ewmh->_NET_WM_WINDOW_TYPE_DIALOG)
                ? Kind::plain
                : Kind::other;
    }
    std::free(reply);
    return kind;
}

std::optional<std::uint32_t> X11WindowDirectory::activeWindow() {
    if (!isConnected()) return std::nullopt;
    xcb_ewmh_connection_t* ewmh = &connection_->ewmh;
    xcb_window_t active = XCB_NONE;
    if (!xcb_ewmh_get_active_window_reply(
            ewmh, xcb_ewmh_get_active_window(ewmh, connection_->screen), &active, nullptr))
        return std::nullopt;
    if (active == XCB_NONE) return std::nullopt;
    return active;
}

std::optional<WindowFrame> X11WindowDirectory::frameOf(std::uint32_t window) {
    if (!isConnected()) return std::nullopt;
    xcb_ewmh_connection_t* ewmh = &connection_->ewmh;
    xcb_connection_t* connection = ewmh->connection;
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (geometry == nullptr) return std::nullopt;
    xcb_window_t root = geometry->root;
    WindowFrame frame;
    frame.width = geometry->width;
    frame.height = geometry->height;
    std::free(geometry);
    xcb_translate_coordinates_reply_t* position = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
    if (position == nullptr) return std::nullopt;
    frame.x = position->dst_x;
    frame.y = position->dst_y;
    std::free(position);
    xcb_ewmh_get_extents_reply_t extents{};
    if (xcb_ewmh_get_frame_extents_reply(ewmh, xcb_ewmh_get_frame_extents(ewmh, window), &extents,
                                         nullptr)) {
        frame.left = extents.left;
        frame.right = extents.right;
        frame.top = extents.top;
        frame.bottom = extents.bottom;
    }
    return frame;
}

}  // namespace quorvel
