#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/child_process.hpp"

namespace quorvel::test {

// Waits until a window manager on `display` manages the screen: openbox
// names itself on the root window (_NET_SUPPORTING_WM_CHECK) once it does.
// Gives up after 60 s or when the window manager's process ends.
inline bool waitForWindowManager(const std::string& display, const ChildProcess& windowManager) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const char* name = "_NET_SUPPORTING_WM_CHECK";
    auto* interned = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t check = interned ? interned->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(interned);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool managed = false;
    while (!managed && std::chrono::steady_clock::now() < deadline && windowManager.running()) {
        auto* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
        managed = reply && xcb_get_property_value_length(reply) == 4;
        std::free(reply);
        if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    xcb_disconnect(c);
    return managed;
}

}  // namespace quorvel::test
