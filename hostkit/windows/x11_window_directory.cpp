/*
 * Reads, moves and activates X windows over xcb, and waits for them to change. Methods that need
 * the server first check the connection, then work through Session, where awaitReply bounds the
 * wait for a reply and property or cardinal vet what came back. Requests that change a window go
 * to a live window manager as a message, otherwise directly to the server. Events queue on the
 * same connection, so resize, move and removeStates call watch before they send, and awaitChange
 * later drains that queue. The observer thread builds its own Session and shares only the display
 * name, the clock and the stop flag.
 */
#include "hostkit/windows/x11_window_directory.hpp"

#include <poll.h>
#include <signal.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "core/support/unicode_text.hpp"

namespace quorvel {
namespace {

// Same order as AtomIndex: the interning loop uses one index for both the name and the slot in
// atoms, so a new name needs its enumerator at the same position.
constexpr const char* kAtomNames[] = {
    "_NET_CLIENT_LIST",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_PID",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_FRAME_EXTENTS",
    "_NET_WM_STATE",
    "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_MOVERESIZE_WINDOW",
    "WM_STATE",
};
enum AtomIndex {
    clientListAtom,
    stackingAtom,
    activeAtom,
    pidAtom,
    typeAtom,
    typeNormalAtom,
    typeDialogAtom,
    extentsAtom,
    stateAtom,
    maximizedVertAtom,
    maximizedHorzAtom,
    fullscreenAtom,
    supportingAtom,
    moveResizeAtom,
    wmStateAtom,
    // Stays last, so that its value equals the number of names; it sizes the atom and cookie
    // arrays and ends the interning loops.
    atomCount,
};

// Client messages as a pager sends them: source indication 2.
constexpr std::uint32_t kSourcePager = 2;
constexpr std::uint32_t kNorthWestGravity = 1;
// Larger extents than any frame draws are someone's noise.
constexpr std::uint32_t kMaximumExtent = 4096;
// Upper limit of the clamp in resize: a request for 0 by 40000 goes out as 1 by 32767.
constexpr std::uint32_t kMaximumWindowSide = 32767;
// Property lengths are requested in 32-bit units, so classOf divides this by four and asks for 64.
constexpr std::size_t kMaximumClassBytes = 256;

// A property as the server returned it. A type of XCB_ATOM_NONE means the window exists but lacks
// the property, whereas property() returning nothing means there was no answer or an error.
struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 0;
    std::vector<std::uint8_t> bytes;

    // Copies instead of casting the pointer, as the byte buffer is not typed as words. Trailing
    // bytes that don't fill a word are dropped: 10 bytes give 2 words. Meaningful only for format
    // 32, which callers check.
    std::vector<std::uint32_t> words() const {
        std::vector<std::uint32_t> values(bytes.size() / 4);
        if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
        return values;
    }
};

}  // namespace

// One connection with the atoms and the timed reply reads.
struct X11WindowDirectory::Session {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t atoms[atomCount] = {};
    // Held by reference, so the clock must outlive the session.
    const Clock& clock;
    // Windows whose events were already asked for on this connection; keeps watch from repeating
    // the request.
    std::set<xcb_window_t> watched;
    // Set only after the screen was found and each atom was interned, so a usable session has no
    // unfilled atom.
    bool ready = false;

    // Connects and interns the atoms. Failure isn't thrown: the constructor returns early, ready
    // stays false and usable() reports it.
    Session(const std::optional<std::string>& display, const Clock& clockIn) : clock(clockIn) {
        int screenNumber = 0;
        connection = xcb_connect(display ? display->c_str() : nullptr, &screenNumber);
        if (xcb_connection_has_error(connection)) return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        // Steps to the screen the display name selects; if the server has fewer screens, rem
        // reaches 0 and the session stays unusable.
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
        if (screens.rem == 0) return;
        root = screens.data->root;
        xcb_intern_atom_cookie_t cookies[atomCount];
        // All requests are sent before a reply is awaited, so the atoms cost about one round trip
        // instead of one each. The 0 asks the server to create names it doesn't know yet, so an
        // absent window manager still leaves valid atoms.
        for (int i = 0; i < atomCount; ++i) {
            cookies[i] = xcb_intern_atom(connection, 0,
                                         static_cast<std::uint16_t>(std::strlen(kAtomNames[i])),
                                         kAtomNames[i]);
        }
        for (int i = 0; i < atomCount; ++i) {
            auto* reply = static_cast<xcb_intern_atom_reply_t*>(awaitReply(cookies[i].sequence));
            if (reply == nullptr) return;
            atoms[i] = reply->atom;
            std::free(reply);
        }
        ready = true;
    }
    ~Session() {
        // xcb_connect returns an object even when it fails, and that too must go through
        // xcb_disconnect.
        if (connection) xcb_disconnect(connection);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool usable() const { return ready && !xcb_connection_has_error(connection); }

    // The reply to `sequence`, waiting at most the reply timeout; nothing
    // when it failed or did not come. An error, when asked for, is handed
    // over.
    void* awaitReply(unsigned int sequence, xcb_generic_error_t** error = nullptr) {
        if (error) *error = nullptr;
        // Polling for a reply doesn't send buffered requests; without the flush the loop could
        // wait for an answer to something the server never received.
        xcb_flush(connection);
        const std::uint64_t deadline = clock.uptimeNanoseconds() + replyTimeoutNanoseconds;
        for (;;) {
            void* reply = nullptr;
            xcb_generic_error_t* failure = nullptr;
            // True once the request's outcome is known. A refused request gives a null reply and a
            // failure, so callers see null for an error as well as for a timeout. Whatever is
            // handed back belongs to the caller, who frees it.
            if (xcb_poll_for_reply(connection, sequence, &reply, &failure)) {
                if (error)
                    *error = failure;
                else
                    std::free(failure);
                return reply;
            }
            if (xcb_connection_has_error(connection)) return nullptr;
            const std::uint64_t now = clock.uptimeNanoseconds();
            if (now >= deadline) {
                // Tells xcb to drop the answer if it still arrives; otherwise it would be kept for
                // a caller that has given up.
                xcb_discard_reply(connection, sequence);
                return nullptr;
            }
            waitReadable(deadline - now);
        }
    }

    // Sleeps until the socket has data or the time is up. It may return early or be interrupted,
    // so callers loop and check their own deadline.
    void waitReadable(std::uint64_t nanoseconds) {
        pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
        // Rounds down to milliseconds but never to 0, which would make poll return at once and the
        // caller spin: 400,000 ns becomes 1 ms. The cap of 1000 also keeps the value within int.
        const auto milliseconds = static_cast<int>(
            std::min<std::uint64_t>(std::max<std::uint64_t>(nanoseconds / 1'000'000, 1), 1000));
        ::poll(&readable, 1, milliseconds);
    }

    // The server's answer to a request that has no reply of its own: the
    // error code it refused it with, or nothing (also when no answer came in
    // time; a later read shows what happened).
    std::optional<std::int32_t> check(xcb_void_cookie_t cookie) {
        // The server handles a connection's requests in order, so once this later request is
        // answered, the fate of the earlier one is known. The cookie must come from a _checked
        // call; errors of unchecked requests go to the event queue instead.
        const xcb_get_input_focus_cookie_t sync = xcb_get_input_focus(connection);
        std::free(awaitReply(sync.sequence));
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        // Not settled even now, which happens when the sync request timed out: give up on the
        // outcome and have xcb drop it.
        if (!xcb_poll_for_reply(connection, cookie.sequence, &reply, &error)) {
            xcb_discard_reply(connection, cookie.sequence);
            return std::nullopt;
        }
        std::free(reply);
        if (error == nullptr) return std::nullopt;
        const std::int32_t code = error->error_code;
        std::free(error);
        return code;
    }

    // The property, at most `words` 32-bit units from `offsetWords`;
    // nothing when the window is gone or the server did not answer.
    std::optional<Property> property(xcb_window_t window, xcb_atom_t name, std::uint32_t words,
                                     std::uint32_t offsetWords = 0,
                                     std::uint32_t* wordsAfter = nullptr) {
        // Asking for any type makes the server return the data with its actual type, which callers
        // then compare; the leading 0 leaves the property in place.
        const auto cookie =
            xcb_get_property(connection, 0, window, name, XCB_ATOM_ANY, offsetWords, words);
        auto* reply = static_cast<xcb_get_property_reply_t*>(awaitReply(cookie.sequence));
        if (reply == nullptr) return std::nullopt;
        Property value;
        value.type = reply->type;
        value.format = reply->format;
        const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
        const int length = xcb_get_property_value_length(reply);
        if (length > 0) value.bytes.assign(data, data + length);
        // The server counts what remains in bytes; dividing by four gives the unit used for
        // offsets and lengths.
        if (wordsAfter) *wordsAfter = reply->bytes_after / 4;
        std::free(reply);
        return value;
    }

    // Reads a single 32-bit value and requires the exact type and format. One unit is requested,
    // so for a longer property this is its first value.
    std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
        const auto value = property(window, name, 1);
        if (!value || value->type != type || value->format != 32 || value->bytes.size() != 4)
            return std::nullopt;
        return value->words().front();
    }

    // The ids of a window-list property on the root, its last entries when
    // it is longer than anyone's desktop.
    std::vector<std::uint32_t> windowList(xcb_atom_t name) {
        std::uint32_t total = 0;
        // A read of length zero returns no data but reports the full size, which the next read
        // needs to place its offset.
        const auto size = property(root, name, 0, 0, &total);
        if (!size || size->type != XCB_ATOM_WINDOW || total == 0) return {};
        // With 5000 entries the offset is 904 and the last 4096 are read. In the stacking list,
        // which runs bottom to top, those are the topmost windows.
        const std::uint32_t offset =
            total > maximumWindows ? total - static_cast<std::uint32_t>(maximumWindows) : 0;
        const auto value = property(root, name, static_cast<std::uint32_t>(maximumWindows), offset);
        if (!value || value->type != XCB_ATOM_WINDOW || value->format != 32) return {};
        return value->words();
    }

    void watch(xcb_window_t window) {
        // The insert tells whether the window is new. Event masks are kept per client, so this
        // selection doesn't disturb what the window's owner listens for.
        if (!watched.insert(window).second) return;
        const std::uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                      XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, mask);
    }

    // Sent to the root with the substructure masks, which is where a window manager listens; the
    // event's window field names the window meant. The server doesn't check that field, so success
    // here says nothing about the window.
    xcb_void_cookie_t message(xcb_window_t window, xcb_atom_t type,
                              std::array<std::uint32_t, 5> data) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        std::copy(data.begin(), data.end(), event.data.data32);
        return xcb_send_event_checked(
            connection, 0, root,
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char*>(&event));
    }

    // BadWindow and the like, for a window about to get a request that goes
    // through the window manager (whose message never fails).
    std::optional<std::int32_t> windowError(xcb_window_t window) {
        xcb_generic_error_t* error = nullptr;
        // The attributes themselves are of no interest and are freed at once. A timeout leaves
        // error null and so counts as no error.
        std::free(awaitReply(xcb_get_window_attributes(connection, window).sequence, &error));
        if (error == nullptr) return std::nullopt;
        const std::int32_t code = error->error_code;
        std::free(error);
        return code;
    }

    bool managed() {
        const auto check = cardinal(root, atoms[supportingAtom], XCB_ATOM_WINDOW);
        // Compares two optionals: an unreadable child property is empty and therefore unequal to
        // the id just found.
        if (!check || *check == XCB_NONE) return false;
        // A window manager that died leaves the root's property behind: the
        // child window must still name itself.
        return cardinal(*check, atoms[supportingAtom], XCB_ATOM_WINDOW) == check;
    }

    std::optional<std::int32_t> processOf(xcb_window_t window) {
        const auto pid = cardinal(window, atoms[pidAtom], XCB_ATOM_CARDINAL);
        // Above the signed 32-bit range the cast would turn negative: 0xFFFFFFFF would become -1,
        // which isn't a process.
        if (!pid || *pid == 0 ||
            *pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
            return std::nullopt;
        return static_cast<std::int32_t>(*pid);
    }

    std::optional<xcb_window_t> active() {
        const auto window = cardinal(root, atoms[activeAtom], XCB_ATOM_WINDOW);
        if (!window || *window == XCB_NONE) return std::nullopt;
        return *window;
    }
};

// clock_ may refer to systemClock_, and session_ keeps a reference to clock_, so the members must
// stay declared in that order.
X11WindowDirectory::X11WindowDirectory(const std::optional<std::string>& display,
                                       const Clock* clock)
    : display_(display),
      clock_(clock ? *clock : systemClock_),
      session_(std::make_unique<Session>(display, clock_)) {}

X11WindowDirectory::~X11WindowDirectory() {
    // The observer's lambda uses this object's members, so the thread must be joined before they
    // are destroyed. It looks at the flag between rounds, which adds a short delay here.
    stopping_ = true;
    if (observer_.joinable()) observer_.join();
}

bool X11WindowDirectory::isConnected() const {
    // Checked anew on each call, because a connection can break later. xcb errors are permanent
    // and session_ isn't rebuilt, so a lost connection stays lost for this object.
    return session_->usable();
}

bool X11WindowDirectory::hasWindowManager() {
    return isConnected() && session_->managed();
}

std::vector<std::uint32_t> X11WindowDirectory::windowsTopFirst() {
    if (!isConnected()) return {};
    // The stacking list runs bottom to top; the plain client list, where a
    // window manager offers only that, in mapping order.
    std::vector<std::uint32_t> windows = session_->windowList(session_->atoms[stackingAtom]);
    if (!windows.empty()) {
        std::reverse(windows.begin(), windows.end());
        return windows;
    }
    // Also reached when the stacking list couldn't be read; the result is not reversed, since this
    // list carries no stacking order.
    return session_->windowList(session_->atoms[clientListAtom]);
}

std::vector<std::uint32_t> X11WindowDirectory::clientList() {
    if (!isConnected()) return {};
    std::vector<std::uint32_t> windows = session_->windowList(session_->atoms[clientListAtom]);
    // Reversed preference compared with windowsTopFirst; the fallback keeps its bottom-to-top
    // order.
    if (!windows.empty()) return windows;
    windows = session_->windowList(session_->atoms[stackingAtom]);
    return windows;
}

std::optional<std::int32_t> X11WindowDirectory::processOf(std::uint32_t window) {
    if (!isConnected()) return std::nullopt;
    return session_->processOf(window);
}

std::optional<WindowDirectory::Kind> X11WindowDirectory::kindOf(std::uint32_t window) {
    if (!isConnected()) return std::nullopt;
    const auto type = session_->property(window, session_->atoms[typeAtom], 16);
    if (!type) return std::nullopt;                       // destroyed
    if (type->type == XCB_ATOM_NONE) return Kind::plain;  // untyped windows are normal ones
    if (type->type != XCB_ATOM_ATOM || type->format != 32 || type->bytes.size() < 4)
        return std::nullopt;
    // The first type is the one the client prefers.
    const std::uint32_t first = type->words().front();
    return first == session_->atoms[typeNormalAtom] || first == session_->atoms[typeDialogAtom]
               ? Kind::plain
               : Kind::other;
}

std::optional<std::uint32_t> X11WindowDirectory::activeWindow() {
    if (!isConnected()) return std::nullopt;
    return session_->active();
}

std::optional<WindowFrame> X11WindowDirectory::frameOf(std::uint32_t window) {
    if (!isConnected()) return std::nullopt;
    xcb_connection_t* connection = session_->connection;
    // Only the size and the root are taken. The reply's position is relative to the parent, which
    // may be a frame the window manager put around the window.
    auto* geometry = static_cast<xcb_get_geometry_reply_t*>(
        session_->awaitReply(xcb_get_geometry(connection, window).sequence));
    if (geometry == nullptr) return std::nullopt;
    const xcb_window_t root = geometry->root;
    WindowFrame frame;
    frame.width = geometry->width;
    frame.height = geometry->height;
    std::free(geometry);
    // Maps the window's own corner (0, 0) to root coordinates, so x and y give the client area's
    // position whatever its parent is.
    auto* position = static_cast<xcb_translate_coordinates_reply_t*>(
        session_->awaitReply(xcb_translate_coordinates(connection, window, root, 0, 0).sequence));
    if (position == nullptr) return std::nullopt;
    frame.x = position->dst_x;
    frame.y = position->dst_y;
    std::free(position);
    const auto extents = session_->property(window, session_->atoms[extentsAtom], 4);
    // Extents are optional: if they are absent, malformed or too large, the frame is still
    // returned with its sides untouched. All four must pass, so no half-filled set is used.
    if (extents && extents->type == XCB_ATOM_CARDINAL && extents->format == 32 &&
        extents->bytes.size() == 16) {
        const std::vector<std::uint32_t> sides = extents->words();
        if (std::all_of(sides.begin(), sides.end(),
                        [](std::uint32_t side) { return side <= kMaximumExtent; })) {
            frame.left = sides[0];
            frame.right = sides[1];
            frame.top = sides[2];
            frame.bottom = sides[3];
        }
    }
    return frame;
}

std::optional<WindowClass> X11WindowDirectory::classOf(std::uint32_t window) {
    if (!isConnected()) return std::nullopt;
    const auto value = session_->property(window, XCB_ATOM_WM_CLASS, kMaximumClassBytes / 4);
    if (!value || value->type != XCB_ATOM_STRING || value->format != 8) return std::nullopt;
    // "instance\0class\0"; both parts must be text a person can read.
    const std::string text(value->bytes.begin(), value->bytes.end());
    // For "xterm\0XTerm\0" the first terminator is at 5 and the second at 11, so the class is the
    // 5 characters from 6 on. Without a second terminator the rest of the text is the class.
    const std::size_t end = text.find('\0');
    if (end == std::string::npos) return std::nullopt;
    WindowClass windowClass;
    windowClass.instance = text.substr(0, end);
    const std::size_t classEnd = text.find('\0', end + 1);
    windowClass.className = text.substr(
        end + 1, classEnd == std::string::npos ? std::string::npos : classEnd - end - 1);
    for (const std::string* part : {&windowClass.instance, &windowClass.className}) {
        if (!isValidUTF8(*part) || containsControlCharacters(*part)) return std::nullopt;
    }
    return windowClass;
}

WindowStates X11WindowDirectory::statesOf(std::uint32_t window) {
    WindowStates states;
    if (!isConnected()) return states;
    const auto value = session_->property(window, session_->atoms[stateAtom], 32);
    if (!value || value->type != XCB_ATOM_ATOM || value->format != 32) return states;
    for (std::uint32_t state : value->words()) {
        // Either direction alone counts as maximized, which is why removeStates clears both.
        if (state == session_->atoms[maximizedVertAtom] ||
            state == session_->atoms[maximizedHorzAtom])
            states.maximized = true;
        if (state == session_->atoms[fullscreenAtom]) states.fullscreen = true;
    }
    return states;
}

std::optional<std::uint32_t> X11WindowDirectory::rootWindow() {
    if (!isConnected()) return std::nullopt;
    return session_->root;
}

std::vector<std::uint32_t> X11WindowDirectory::childrenOf(std::uint32_t window) {
    std::vector<std::uint32_t> children;
    if (!isConnected()) return children;
    auto* tree = static_cast<xcb_query_tree_reply_t*>(
        session_->awaitReply(xcb_query_tree(session_->connection, window).sequence));
    if (tree == nullptr) return children;
    const xcb_window_t* ids = xcb_query_tree_children(tree);
    // The server lists children bottom to top. They are copied out before the free, because ids
    // points into the reply.
    const auto count = std::min<std::size_t>(
        static_cast<std::size_t>(xcb_query_tree_children_length(tree)), maximumWindows);
    children.assign(ids, ids + count);
    std::free(tree);
    return children;
}

bool X11WindowDirectory::isClientWindow(std::uint32_t window) {
    if (!isConnected()) return false;
    const auto state = session_->property(window, session_->atoms[wmStateAtom], 2);
    if (!state) return false;
    // The property's type has the same name as the property. Its presence is enough; the state it
    // holds isn't looked at.
    if (state->type == session_->atoms[wmStateAtom]) return true;
    if (session_->managed()) return false;
    // With no window manager nobody sets WM_STATE: a client's window is a
    // mapped, ordinary child of the root.
    xcb_connection_t* connection = session_->connection;
    auto* attributes = static_cast<xcb_get_window_attributes_reply_t*>(
        session_->awaitReply(xcb_get_window_attributes(connection, window).sequence));
    if (attributes == nullptr) return false;
    // Menus and tooltips usually set override_redirect, and input-only windows show nothing, so
    // neither counts as a client's window.
    const bool mapped = attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                        !attributes->override_redirect &&
                        attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
    std::free(attributes);
    if (!mapped) return false;
    auto* tree = static_cast<xcb_query_tree_reply_t*>(
        session_->awaitReply(xcb_query_tree(connection, window).sequence));
    if (tree == nullptr) return false;
    const bool topLevel = tree->parent == session_->root;
    std::free(tree);
    return topLevel;
}

bool X11WindowDirectory::isProcessAlive(std::int32_t processID) {
    // For kill, 0 and negative numbers address process groups, so they must not get through.
    if (processID < 1) return false;
    // Signal 0 only tests for existence and delivers nothing. EPERM means the process exists but
    // belongs to someone this one may not signal.
    return ::kill(processID, 0) == 0 || errno == EPERM;
}

std::optional<std::int32_t> X11WindowDirectory::resize(std::uint32_t window, std::uint32_t width,
                                                       std::uint32_t height) {
    if (!isConnected()) return std::nullopt;
    // The server refuses a zero width or height, hence the lower bound of 1.
    width = std::clamp<std::uint32_t>(width, 1, kMaximumWindowSide);
    height = std::clamp<std::uint32_t>(height, 1, kMaximumWindowSide);
    // Comes before the request so that the resulting events are queued even if they arrive before
    // awaitChange is called.
    session_->watch(window);
    if (session_->managed()) {
        if (auto error = session_->windowError(window)) return error;
        // The first word packs the gravity in the low byte, flags for the fields in use (bits 10
        // and 11 for width and height) and the source from bit 12: 1 + 1024 + 2048 + 8192 = 11265.
        // The zeros for x and y are ignored because their flags are unset.
        return session_->check(
            session_->message(window, session_->atoms[moveResizeAtom],
                              {kNorthWestGravity | (1u << 10) | (1u << 11) | (kSourcePager << 12),
                               0, 0, width, height}));
    }
    const std::uint32_t values[] = {width, height};
    return session_->check(xcb_configure_window_checked(
        session_->connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values));
}

std::optional<std::int32_t> X11WindowDirectory::move(std::uint32_t window, std::int32_t x,
                                                     std::int32_t y) {
    if (!isConnected()) return std::nullopt;
    session_->watch(window);
    if (session_->managed()) {
        if (auto error = session_->windowError(window)) return error;
        // Same packing as in resize, with bits 8 and 9 marking x and y as the fields in use.
        // Success means the message was sent; the window manager may still place the window
        // elsewhere.
        return session_->check(session_->message(
            window, session_->atoms[moveResizeAtom],
            {kNorthWestGravity | (1u << 8) | (1u << 9) | (kSourcePager << 12),
             static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0, 0}));
    }
    // Negative positions survive the cast as two's complement: -10 travels as 0xFFFFFFF6 and is
    // read back as signed.
    const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
    return session_->check(xcb_configure_window_checked(
        session_->connection, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values));
}

std::optional<std::int32_t> X11WindowDirectory::removeStates(std::uint32_t window,
                                                             WindowStates states) {
    if (!isConnected() || !states.any()) return std::nullopt;
    session_->watch(window);
    if (!session_->managed()) return std::nullopt;  // nobody keeps the states
    if (auto error = session_->windowError(window)) return error;
    constexpr std::uint32_t kRemove = 0;
    if (states.maximized) {
        // One message can name two states, so both directions are cleared together. A refusal ends
        // the call before fullscreen is tried.
        if (auto error = session_->check(
                session_->message(window, session_->atoms[stateAtom],
                                  {kRemove, session_->atoms[maximizedVertAtom],
                                   session_->atoms[maximizedHorzAtom], kSourcePager, 0})))
            return error;
    }
    if (states.fullscreen) {
        return session_->check(
            session_->message(window, session_->atoms[stateAtom],
                              {kRemove, session_->atoms[fullscreenAtom], 0, kSourcePager, 0}));
    }
    return std::nullopt;
}

void X11WindowDirectory::activate(std::uint32_t window) {
    if (!isConnected()) return;
    if (session_->managed()) {
        // Whether the window manager complied isn't reported; activeWindow has to be read to find
        // out.
        session_->check(session_->message(window, session_->atoms[activeAtom],
                                          {kSourcePager, XCB_CURRENT_TIME, 0, 0, 0}));
        return;
    }
    // With no manager to do both, the window is raised and then given the focus. The raise is
    // unchecked, so an error from it arrives in the event queue, where awaitChange discards it.
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(session_->connection, window, XCB_CONFIG_WINDOW_STACK_MODE, above);
    session_->check(xcb_set_input_focus_checked(session_->connection, XCB_INPUT_FOCUS_PARENT,
                                                window, XCB_CURRENT_TIME));
}

// True once an event about the window is taken from the queue, false at the deadline or when the
// connection breaks. An event queued before the call counts too, so true doesn't prove that a
// particular request took effect; read the state again.
bool X11WindowDirectory::awaitChange(std::uint32_t window, std::uint64_t deadlineNanoseconds) {
    if (!isConnected()) return false;
    session_->watch(window);
    xcb_connection_t* connection = session_->connection;
    // Sends the event selection made just above, as neither polling for events nor poll does so.
    xcb_flush(connection);
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            xcb_window_t about = XCB_NONE;
            // The top bit marks events sent by another client, such as the position notices window
            // managers send; masking it treats them like the server's own.
            switch (event->response_type & 0x7F) {
                case XCB_CONFIGURE_NOTIFY:
                    about = reinterpret_cast<xcb_configure_notify_event_t*>(event)->window;
                    break;
                case XCB_PROPERTY_NOTIFY:
                    about = reinterpret_cast<xcb_property_notify_event_t*>(event)->window;
                    break;
                case XCB_DESTROY_NOTIFY:
                case XCB_UNMAP_NOTIFY:
                    // Unmap events have their window field at the same offset as destroy events,
                    // so one cast serves both.
                    about = reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window;
                    break;
                default:
                    break;
            }
            std::free(event);
            // Events about other windows are consumed and lost here, so waits for two windows
            // can't be interleaved on this connection.
            if (about == window) return true;
        }
        if (xcb_connection_has_error(connection)) return false;
        const std::uint64_t now = clock_.uptimeNanoseconds();
        if (now >= deadlineNanoseconds) return false;
        session_->waitReadable(deadlineNanoseconds - now);
    }
}

void X11WindowDirectory::observeActivations(std::function<void(std::int32_t)> observer) {
    // Only the first call starts a thread; later ones are ignored and their observer is never
    // called.
    if (observer_.joinable() || !isConnected()) return;
    observer_ = std::thread([this, observer = std::move(observer)] {
        // Built inside the thread, so connecting doesn't hold up the caller and no xcb state is
        // shared with session_. If it fails, the thread ends without a word to the observer.
        Session session(display_, clock_);
        if (!session.usable()) return;
        const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_change_window_attributes(session.connection, session.root, XCB_CW_EVENT_MASK, mask);
        xcb_flush(session.connection);
        while (!stopping_ && !xcb_connection_has_error(session.connection)) {
            // Several changes found in one drain collapse into a single report, and the active
            // window is read afterwards, so the observer gets the latest one rather than each
            // step.
            bool activated = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(session.connection)) {
                if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
                    reinterpret_cast<xcb_property_notify_event_t*>(event)->atom ==
                        session.atoms[activeAtom])
                    activated = true;
                std::free(event);
            }
            if (activated) {
                if (const auto window = session.active()) {
                    // Runs on this thread, so the observer must do its own hand-over to others.
                    // Windows without a usable process id are passed over.
                    if (const auto process = session.processOf(*window)) observer(*process);
                }
            }
            // Wakes at least every 100 ms to look at stopping_, which bounds how long an idle
            // thread delays the destructor.
            session.waitReadable(100'000'000);
        }
    });
}

}  // namespace quorvel
