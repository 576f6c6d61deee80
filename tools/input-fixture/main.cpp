// quorvel-input-fixture: an X client that shows one window and writes every
// pointer motion, button and key event it receives to its standard output,
// one line each, so a test or a demo can see exactly what a user's
// application would get from the host's injected input:
//
//   ready window=0x400001 pid=1234
//   motion x=10 y=20 root_x=110 root_y=220 state=0
//   button-press button=1 x=10 y=20 state=0
//   key-press keycode=38 state=1
//
// The window carries _NET_WM_PID, WM_CLASS and user-given position and size
// hints, so a window manager places it where asked; it takes the input focus
// once it is mapped. For the window tests it can also be a dialog, start
// maximized, keep its size (minimum and maximum size hints equal to it), or
// stay put: put its window back where it asked to be whenever the window
// manager reports it moved elsewhere, and say so ("moved-back x=... y=...").
// It runs until its X server goes away or it is signalled.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

volatile std::sig_atomic_t stopping = 0;

struct Geometry {
    int x = 0;
    int y = 0;
    unsigned width = 640;
    unsigned height = 480;
};

// "WxH+X+Y", as X programs take it.
bool parseGeometry(const char* text, Geometry& geometry) {
    return std::sscanf(text, "%ux%u+%d+%d", &geometry.width, &geometry.height, &geometry.x,
                       &geometry.y) == 4 &&
           geometry.width > 0 && geometry.height > 0;
}

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

void setProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                 std::uint8_t format, std::uint32_t count, const void* data) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, format, count, data);
}

void line(const char* format, auto... values) {
    std::printf(format, values...);
    std::printf("\n");
    std::fflush(stdout);
}

int usage() {
    std::fprintf(stderr,
                 "usage: quorvel-input-fixture [--geometry WxH+X+Y] [--title TEXT]"
                 " [--class INSTANCE.CLASS] [--dialog] [--maximized] [--fixed-size]"
                 " [--stay-put]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Geometry geometry;
    std::string title = "Quorvel input fixture";
    std::string instance = "quorvel-input-fixture";
    std::string className = "QuorvelInputFixture";
    bool dialog = false;
    bool maximized = false;
    bool fixedSize = false;
    bool stayPut = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--geometry" && i + 1 < argc) {
            if (!parseGeometry(argv[++i], geometry)) return usage();
        } else if (argument == "--title" && i + 1 < argc) {
            title = argv[++i];
        } else if (argument == "--class" && i + 1 < argc) {
            const std::string_view names = argv[++i];
            const auto dot = names.find('.');
            if (dot == std::string_view::npos) return usage();
            instance = names.substr(0, dot);
            className = names.substr(dot + 1);
        } else if (argument == "--dialog") {
            dialog = true;
        } else if (argument == "--maximized") {
            maximized = true;
        } else if (argument == "--fixed-size") {
            fixedSize = true;
        } else if (argument == "--stay-put") {
            stayPut = true;
        } else {
            return usage();
        }
    }
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "quorvel-input-fixture: cannot reach the X server\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {
        screen->white_pixel, XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_PRESS |
                                 XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_KEY_PRESS |
                                 XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root,
                      static_cast<std::int16_t>(geometry.x), static_cast<std::int16_t>(geometry.y),
                      static_cast<std::uint16_t>(geometry.width),
                      static_cast<std::uint16_t>(geometry.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

    setProperty(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                static_cast<std::uint32_t>(title.size()), title.data());
    setProperty(c, window, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                static_cast<std::uint32_t>(title.size()), title.data());
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    setProperty(c, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    // WM_CLASS: the instance and the class, each ending in a zero byte.
    std::string classes = instance + '\0' + className + '\0';
    setProperty(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                static_cast<std::uint32_t>(classes.size()), classes.data());
    if (dialog) {
        const xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE_DIALOG");
        setProperty(c, window, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
    }
    if (maximized) {
        const xcb_atom_t states[] = {atom(c, "_NET_WM_STATE_MAXIMIZED_VERT"),
                                     atom(c, "_NET_WM_STATE_MAXIMIZED_HORZ")};
        setProperty(c, window, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 2, states);
    }
    // WM_NORMAL_HINTS: user-specified position and size (flags 1 and 2),
    // then the obsolete x, y, width, height fields; a fixed size adds equal
    // minimum and maximum sizes (flags 16 and 32).
    std::uint32_t hints[18] = {1 | 2, static_cast<std::uint32_t>(geometry.x),
                               static_cast<std::uint32_t>(geometry.y), geometry.width,
                               geometry.height};
    if (fixedSize) {
        hints[0] |= 16 | 32;
        hints[5] = hints[7] = geometry.width;
        hints[6] = hints[8] = geometry.height;
    }
    setProperty(c, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    xcb_map_window(c, window);
    xcb_flush(c);

    pollfd wait{xcb_get_file_descriptor(c), POLLIN, 0};
    bool ready = false;
    int unmappedWaits = 0;
    const auto announceReady = [&] {
        if (ready) return;
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        // A round trip, so the focus is ours before anyone reads "ready".
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        line("ready window=0x%x pid=%u", window, pid);
        ready = true;
    };
    // Whether the window shows, asked of the server: a window manager that
    // maps the window while this client is busy elsewhere leaves only the
    // state to read.
    const auto isViewable = [&] {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return viewable;
    };
    while (!stopping) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            switch (event->response_type & 0x7F) {
                case XCB_MAP_NOTIFY:
                    announceReady();
                    break;
                case XCB_CONFIGURE_NOTIFY: {
                    // Only the window manager's own report (sent, so marked
                    // synthetic) gives the window's place on the root; a
                    // real one is relative to the frame.
                    const auto* moved = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                    const bool fromWindowManager = (event->response_type & 0x80) != 0;
                    const bool away = std::abs(moved->x - geometry.x) > 100 ||
                                      std::abs(moved->y - geometry.y) > 100;
                    if (stayPut && ready && fromWindowManager && away) {
                        const std::uint32_t home[] = {static_cast<std::uint32_t>(geometry.x),
                                                      static_cast<std::uint32_t>(geometry.y)};
                        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                                             home);
                        xcb_flush(c);
                        line("moved-back x=%d y=%d", moved->x, moved->y);
                    }
                    break;
                }
                case XCB_MOTION_NOTIFY: {
                    const auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(event);
                    line("motion x=%d y=%d root_x=%d root_y=%d state=%u", m->event_x, m->event_y,
                         m->root_x, m->root_y, m->state);
                    break;
                }
                case XCB_BUTTON_PRESS:
                case XCB_BUTTON_RELEASE: {
                    const auto* b = reinterpret_cast<xcb_button_press_event_t*>(event);
                    line("%s button=%u x=%d y=%d state=%u",
                         (event->response_type & 0x7F) == XCB_BUTTON_PRESS ? "button-press"
                                                                           : "button-release",
                         b->detail, b->event_x, b->event_y, b->state);
                    break;
                }
                case XCB_KEY_PRESS:
                case XCB_KEY_RELEASE: {
                    const auto* k = reinterpret_cast<xcb_key_press_event_t*>(event);
                    line("%s keycode=%u state=%u",
                         (event->response_type & 0x7F) == XCB_KEY_PRESS ? "key-press"
                                                                        : "key-release",
                         k->detail, k->state);
                    break;
                }
                default:
                    break;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c)) break;
        if (::poll(&wait, 1, 200) == 0 && !ready) {
            if (isViewable()) {
                announceReady();
            } else if (++unmappedWaits % 10 == 0) {
                // A window manager that was still starting can lose the map
                // request: ask again every 2 s until the window shows.
                xcb_map_window(c, window);
                xcb_flush(c);
            }
        }
    }
    xcb_disconnect(c);
    return 0;
}
