#include "hostkit/input/xcb_xtest_input_event_poster.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
// The XKB header names a member `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include "core/input/hid_key_translator.hpp"
#include "hostkit/display/xcb_reply_deadline.hpp"

namespace quorvel {

namespace {

constexpr auto kReconnectSpacing = std::chrono::seconds(1);
// Setting a RandR monitor sends no event: the monitors are asked again this
// often, behind a move, without waiting for the answer.
constexpr auto kMonitorRefreshSpacing = std::chrono::milliseconds(500);
// A press after this long without an answer asks the server first.
constexpr auto kPressQuietLimit = std::chrono::milliseconds(50);

// The answer of one request, waited for no longer than the input path may
// wait.
template <class T>
T* answer(xcb_connection_t* connection, unsigned int sequence) {
    return static_cast<T*>(
        xcb_deadline::waitRaw(connection, sequence, xcb_deadline::after(), nullptr));
}

// Core modifier masks.
constexpr std::uint8_t kShiftMask = 1;
constexpr std::uint8_t kLockMask = 2;
constexpr std::uint8_t kControlMask = 4;
constexpr std::uint8_t kMod1Mask = 8;   // Alt
constexpr std::uint8_t kMod4Mask = 64;  // Super

template <class Reply>
struct Freed {
    Reply* reply;
    ~Freed() { std::free(reply); }
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

struct Device {
    std::uint16_t id;
    std::uint16_t type;
    std::uint16_t attachment;
    std::string name;
};

std::vector<Device> devices(xcb_connection_t* c) {
    std::vector<Device> list;
    Freed reply{answer<xcb_input_xi_query_device_reply_t>(
        c, (xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL)).sequence)};
    if (!reply) return list;
    for (auto it = xcb_input_xi_query_device_infos_iterator(reply.reply); it.rem;
         xcb_input_xi_device_info_next(&it)) {
        list.push_back({it.data->deviceid, it.data->type, it.data->attachment,
                        std::string(xcb_input_xi_device_info_name(it.data),
                                    xcb_input_xi_device_info_name_length(it.data))});
    }
    return list;
}

bool hasExtensions(xcb_connection_t* c) {
    const auto* xtest = xcb_get_extension_data(c, &xcb_test_id);
    const auto* xinput = xcb_get_extension_data(c, &xcb_input_id);
    if (!xtest || !xtest->present || !xinput || !xinput->present) return false;
    Freed version{answer<xcb_input_xi_query_version_reply_t>(
        c, (xcb_input_xi_query_version(c, 2, 2)).sequence)};
    return version && version->major_version >= 2;
}

// A host that died holding a button or a key leaves it held on its XTEST
// slaves: the server keeps an XTest client's input down after the client is
// gone while an application window has taken it. Only XTest clients hold
// these devices, so what they hold as a poster connects is left over, and is
// released.
void releaseLeftovers(xcb_connection_t* c, xcb_window_t root, std::uint16_t device) {
    Freed state{answer<xcb_input_query_device_state_reply_t>(
        c, (xcb_input_query_device_state(c, static_cast<std::uint8_t>(device))).sequence)};
    if (!state) return;
    for (auto it = xcb_input_query_device_state_classes_iterator(state.reply); it.rem;
         xcb_input_input_state_next(&it)) {
        const std::uint8_t* bits = nullptr;
        std::uint8_t release = 0;
        if (it.data->class_id == XCB_INPUT_INPUT_CLASS_KEY) {
            bits = reinterpret_cast<const xcb_input_key_state_t*>(it.data)->keys;
            release = XCB_KEY_RELEASE;
        } else if (it.data->class_id == XCB_INPUT_INPUT_CLASS_BUTTON) {
            bits = reinterpret_cast<const xcb_input_button_state_t*>(it.data)->buttons;
            release = XCB_BUTTON_RELEASE;
        } else {
            continue;
        }
        for (int code = 1; code < 256; ++code) {
            if ((bits[code / 8] >> (code % 8)) & 1) {
                xcb_test_fake_input(c, release, static_cast<std::uint8_t>(code), XCB_CURRENT_TIME,
                                    root, 0, 0, 0);
            }
        }
    }
}

// The RandR primary monitor's origin in root pixels, or the first
// monitor's; without RandR monitors the root's origin is the main display's.
std::optional<std::pair<std::int32_t, std::int32_t>> originOf(
    xcb_randr_get_monitors_reply_t* monitors) {
    Freed reply{monitors};
    if (!reply) return std::pair<std::int32_t, std::int32_t>{0, 0};
    std::optional<std::pair<std::int32_t, std::int32_t>> first;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.reply); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        if (it.data->primary) return std::pair<std::int32_t, std::int32_t>{it.data->x, it.data->y};
        if (!first) first = {it.data->x, it.data->y};
    }
    return first.value_or(std::pair<std::int32_t, std::int32_t>{0, 0});
}

}  // namespace

struct XcbXTestInputEventPoster::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    std::uint8_t minKeycode = 8;
    std::uint8_t maxKeycode = 255;
    std::uint16_t pointerMaster = 0;
    std::uint16_t keyboardMaster = 0;
    bool xkb = false;
    bool repeatDisabled = false;
    std::set<std::uint8_t> heldKeys;
    // An answer that did not come in time: while it is outstanding another
    // client holds the server and nothing more is sent. Presses sent just
    // before, and releases that could not be sent, go up once it answers,
    // so nothing stays held that the injector let go of.
    std::optional<unsigned int> unanswered;
    // When the server last answered this connection: a press goes only to a
    // server heard from just now, since one written to a held server is
    // typed seconds later, when the hold ends.
    std::chrono::steady_clock::time_point answeredAt{};
    std::set<std::uint8_t> releaseKeys;
    std::set<std::uint8_t> releaseButtons;
    // The primary monitor's origin as last read.
    std::optional<std::pair<std::int32_t, std::int32_t>> origin;

    // What RandR tells of the screen: the first event code (0 without
    // RandR), whether it has monitors (1.5), the boxes of the CRTCs that show
    // something and the root's size. `screenChanged` asks for a new read.
    std::uint8_t randrEventBase = 0;
    bool randr = false;
    bool monitors = false;
    bool screenChanged = false;
    struct Box {
        std::int32_t x, y, width, height;
    };
    std::vector<Box> crtcs;
    std::int32_t rootWidth = 0;
    std::int32_t rootHeight = 0;
    // A GetMonitors behind a move, not waited for.
    std::optional<unsigned int> monitorsRequest;
    std::chrono::steady_clock::time_point monitorsAskedAt{};

    // The QueryPointer behind a move: its answer says where the pointer went
    // unless a later move was sent after it (`superseded`).
    struct PointerQuery {
        unsigned int sequence;
        std::chrono::steady_clock::time_point sentAt;
        bool superseded = false;
    };
    std::optional<PointerQuery> pointerQuery;
    // Where the pointer is, in root pixels, when known without asking.
    std::optional<std::pair<std::int32_t, std::int32_t>> pointer;
    // XKB's first event code, and the core keyboard's held and locked
    // modifiers as its state events last told them (none before the first
    // answer to a state request).
    std::uint8_t xkbEventBase = 0;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> keyboardState;
    // Relative motion below a pixel, kept for the next move.
    double remainderX = 0;
    double remainderY = 0;

    ~Connection() {
        if (connection) xcb_disconnect(connection);
    }
    bool alive() const { return connection && !xcb_connection_has_error(connection); }
};

XcbXTestInputEventPoster::XcbXTestInputEventPoster(
    std::string displayName, std::shared_ptr<InjectedInputSources> injectedSources)
    : displayName_(std::move(displayName)),
      injectedSources_(injectedSources ? std::move(injectedSources)
                                       : std::make_shared<InjectedInputSources>()) {}

XcbXTestInputEventPoster::~XcbXTestInputEventPoster() = default;

bool XcbXTestInputEventPoster::probe(const std::optional<std::string>& displayName) {
    xcb_connection_t* c = xcb_connect(displayName ? displayName->c_str() : nullptr, nullptr);
    const bool usable = !xcb_connection_has_error(c) && hasExtensions(c);
    xcb_disconnect(c);
    return usable;
}

bool XcbXTestInputEventPoster::connected() {
    if (connection_ && connection_->alive()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (lastAttempt_ && now - *lastAttempt_ < kReconnectSpacing) return false;
    lastAttempt_ = now;
    connection_.reset();

    auto fresh = std::make_unique<Connection>();
    fresh->connection = xcb_connect(displayName_.empty() ? nullptr : displayName_.c_str(), nullptr);
    if (xcb_connection_has_error(fresh->connection) || !hasExtensions(fresh->connection)) {
        return false;
    }
    xcb_connection_t* c = fresh->connection;
    const xcb_setup_t* setup = xcb_get_setup(c);
    fresh->root = xcb_setup_roots_iterator(setup).data->root;
    fresh->rootWidth = xcb_setup_roots_iterator(setup).data->width_in_pixels;
    fresh->rootHeight = xcb_setup_roots_iterator(setup).data->height_in_pixels;
    fresh->minKeycode = setup->min_keycode;
    fresh->maxKeycode = setup->max_keycode;

    // XTest posts through the client pointer's XTEST slaves; pinning it keeps
    // the server from choosing another master later.
    const std::vector<Device> all = devices(c);
    Freed client{answer<xcb_input_xi_get_client_pointer_reply_t>(
        c, (xcb_input_xi_get_client_pointer(c, XCB_NONE)).sequence)};
    std::uint16_t pointer = client && client->set ? client->deviceid : 0;
    if (pointer == 0) {
        for (const Device& device : all) {
            if (device.type == XCB_INPUT_DEVICE_TYPE_MASTER_POINTER) {
                pointer = device.id;
                break;
            }
        }
        if (pointer != 0) xcb_input_xi_set_client_pointer(c, XCB_NONE, pointer);
    }
    fresh->pointerMaster = pointer;
    std::uint16_t xtestKeyboard = 0;
    std::uint16_t xtestPointer = 0;
    for (const Device& device : all) {
        if (device.id == pointer) fresh->keyboardMaster = device.attachment;
    }
    for (const Device& device : all) {
        if (device.type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD &&
            device.attachment == fresh->keyboardMaster &&
            std::string_view(device.name).ends_with(" XTEST keyboard")) {
            xtestKeyboard = device.id;
        }
        if (device.type == XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER && device.attachment == pointer &&
            std::string_view(device.name).ends_with(" XTEST pointer")) {
            xtestPointer = device.id;
        }
    }
    for (std::uint16_t device : {xtestPointer, xtestKeyboard}) {
        if (device != 0) releaseLeftovers(c, fresh->root, device);
    }
    injectedSources_->setXTestMasters({fresh->pointerMaster, fresh->keyboardMaster});

    Freed xkb{answer<xcb_xkb_use_extension_reply_t>(c, (xcb_xkb_use_extension(c, 1, 0)).sequence)};
    fresh->xkb = xkb && xkb->supported;
    if (fresh->xkb) {
        fresh->xkbEventBase = xcb_get_extension_data(c, &xcb_xkb_id)->first_event;
        xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0,
                              XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0, nullptr);
    }
    if (fresh->xkb && xtestKeyboard != 0) {
        const std::uint8_t perKeyRepeat[32] = {};
        auto cookie = xcb_xkb_set_controls_checked(c, xtestKeyboard, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                   0, XCB_XKB_BOOL_CTRL_REPEAT_KEYS, 0,
                                                   XCB_XKB_CONTROL_CONTROLS_ENABLED, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0, 0, 0, 0, 0, 0, perKeyRepeat);
        xcb_generic_error_t* error = xcb_request_check(c, cookie);
        fresh->repeatDisabled = error == nullptr;
        std::free(error);
    }
    const auto* randrData = xcb_get_extension_data(c, &xcb_randr_id);
    if (randrData && randrData->present) {
        Freed version{
            answer<xcb_randr_query_version_reply_t>(c, xcb_randr_query_version(c, 1, 5).sequence)};
        if (version && (version->major_version > 1 || version->minor_version >= 2)) {
            fresh->randr = true;
            fresh->monitors = version->major_version > 1 || version->minor_version >= 5;
            fresh->randrEventBase = randrData->first_event;
            xcb_randr_select_input(c, fresh->root,
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
        }
    }
    xcb_flush(c);
    if (xcb_connection_has_error(c)) return false;
    connection_ = std::move(fresh);
    readScreen();
    return connection_->alive();
}

void XcbXTestInputEventPoster::readScreen() {
    Connection& link = *connection_;
    xcb_connection_t* c = link.connection;
    link.screenChanged = false;
    const auto geometry = xcb_get_geometry(c, link.root);
    std::optional<xcb_randr_get_screen_resources_current_cookie_t> resources;
    if (link.randr) resources = xcb_randr_get_screen_resources_current(c, link.root);
    std::optional<xcb_randr_get_monitors_cookie_t> monitors;
    if (link.monitors) monitors = xcb_randr_get_monitors(c, link.root, 1);
    const auto deadline = xcb_deadline::after();
    auto wait = [&](unsigned int sequence) {
        return xcb_deadline::waitRaw(c, sequence, deadline, nullptr);
    };
    // A read that does not come in time is tried again once the server
    // answers.
    bool timedOut = false;
    Freed root{static_cast<xcb_get_geometry_reply_t*>(
        xcb_deadline::waitRaw(c, geometry.sequence, deadline, nullptr, &timedOut, true))};
    if (!root) {
        if (timedOut) link.unanswered = geometry.sequence;
        link.screenChanged = true;
        if (resources) xcb_discard_reply(c, resources->sequence);
        if (monitors) xcb_discard_reply(c, monitors->sequence);
        return;
    }
    link.rootWidth = root->width;
    link.rootHeight = root->height;
    std::vector<Connection::Box> boxes;
    if (resources) {
        Freed listed{static_cast<xcb_randr_get_screen_resources_current_reply_t*>(
            wait(resources->sequence))};
        if (!listed) {
            link.screenChanged = true;
            if (monitors) xcb_discard_reply(c, monitors->sequence);
            return;
        }
        const xcb_randr_crtc_t* ids = xcb_randr_get_screen_resources_current_crtcs(listed.reply);
        const int count = xcb_randr_get_screen_resources_current_crtcs_length(listed.reply);
        std::vector<xcb_randr_get_crtc_info_cookie_t> asked;
        for (int i = 0; i < count; ++i) {
            asked.push_back(xcb_randr_get_crtc_info(c, ids[i], listed->config_timestamp));
        }
        for (const auto& cookie : asked) {
            Freed info{static_cast<xcb_randr_get_crtc_info_reply_t*>(wait(cookie.sequence))};
            if (info && info->mode != XCB_NONE && info->width > 0 && info->height > 0) {
                boxes.push_back({info->x, info->y, info->width, info->height});
            }
        }
    }
    link.crtcs = std::move(boxes);
    if (monitors) {
        auto* listed = static_cast<xcb_randr_get_monitors_reply_t*>(wait(monitors->sequence));
        if (listed) link.origin = originOf(listed);
    } else {
        link.origin = std::pair<std::int32_t, std::int32_t>{0, 0};
    }
    link.monitorsAskedAt = std::chrono::steady_clock::now();
}

bool XcbXTestInputEventPoster::holdsPointerAt(std::int32_t x, std::int32_t y) const {
    const Connection& link = *connection_;
    // Without a CRTC that shows something the server keeps the pointer on
    // the root window alone.
    if (link.crtcs.empty()) return x >= 0 && y >= 0 && x < link.rootWidth && y < link.rootHeight;
    for (const Connection::Box& box : link.crtcs) {
        if (x >= box.x && y >= box.y && x < box.x + box.width && y < box.y + box.height) {
            return true;
        }
    }
    return false;
}

void XcbXTestInputEventPoster::absorb() {
    absorbWithoutWaiting();
    if (connection_->screenChanged && !connection_->unanswered) readScreen();
}

void XcbXTestInputEventPoster::absorbWithoutWaiting() {
    Connection& link = *connection_;
    xcb_connection_t* c = link.connection;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        const std::uint8_t type = event->response_type & 0x7F;
        if (link.xkb && type == link.xkbEventBase) {
            const auto* notify = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
            if (notify->xkbType == XCB_XKB_STATE_NOTIFY && link.keyboardState) {
                link.keyboardState =
                    std::pair<std::uint8_t, std::uint8_t>{notify->baseMods, notify->lockedMods};
            }
        } else if (link.randr && type == link.randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
            link.screenChanged = true;
        } else if (link.randr && type == link.randrEventBase + XCB_RANDR_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_randr_notify_event_t*>(event);
            if (notify->subCode == XCB_RANDR_NOTIFY_CRTC_CHANGE ||
                notify->subCode == XCB_RANDR_NOTIFY_OUTPUT_CHANGE) {
                link.screenChanged = true;
            }
        }
        std::free(event);
    }
    const auto now = std::chrono::steady_clock::now();
    if (link.monitorsRequest) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(c, *link.monitorsRequest, &reply, &error)) {
            link.monitorsRequest.reset();
            if (reply) link.answeredAt = now;
            std::free(error);
            if (reply) link.origin = originOf(static_cast<xcb_randr_get_monitors_reply_t*>(reply));
        } else if (now - link.monitorsAskedAt > xcb_deadline::kReplyWait) {
            xcb_discard_reply(c, *link.monitorsRequest);
            link.monitorsRequest.reset();
        }
    }
    if (link.pointerQuery) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(c, link.pointerQuery->sequence, &reply, &error)) {
            Freed answered{static_cast<xcb_query_pointer_reply_t*>(reply)};
            std::free(error);
            if (answered) link.answeredAt = now;
            if (answered && answered->same_screen && !link.pointerQuery->superseded) {
                link.pointer =
                    std::pair<std::int32_t, std::int32_t>{answered->root_x, answered->root_y};
            }
            link.pointerQuery.reset();
        } else if (now - link.pointerQuery->sentAt > xcb_deadline::kReplyWait) {
            // Another client holds the server: nothing more goes until it
            // answers this (or the later request already waited for).
            if (link.unanswered) {
                xcb_discard_reply(c, link.pointerQuery->sequence);
            } else {
                link.unanswered = link.pointerQuery->sequence;
            }
            link.pointerQuery.reset();
            link.pointer.reset();
        }
    }
}

bool XcbXTestInputEventPoster::sendMotionFollowers() {
    Connection& link = *connection_;
    xcb_connection_t* c = link.connection;
    const auto now = std::chrono::steady_clock::now();
    if (link.pointerQuery) {
        link.pointerQuery->superseded = true;
    } else {
        link.pointerQuery =
            Connection::PointerQuery{xcb_query_pointer(c, link.root).sequence, now, false};
    }
    if (link.monitors && !link.monitorsRequest &&
        now - link.monitorsAskedAt >= kMonitorRefreshSpacing) {
        link.monitorsRequest = xcb_randr_get_monitors(c, link.root, 1).sequence;
        link.monitorsAskedAt = now;
    }
    return xcb_flush(c) > 0;
}

bool XcbXTestInputEventPoster::movesAtOnce() {
    std::lock_guard lock(mutex_);
    if (!connection_ || !connection_->alive()) return false;
    absorbWithoutWaiting();
    const Connection& link = *connection_;
    // The screen as read, the origin and the pointer's place known (the
    // answer behind the last move is in), nothing overdue.
    return !link.screenChanged && !link.unanswered && link.origin && link.pointer;
}

bool XcbXTestInputEventPoster::isUsable() {
    std::lock_guard lock(mutex_);
    return connected();
}

std::optional<std::pair<std::int32_t, std::int32_t>> XcbXTestInputEventPoster::primaryOrigin() {
    xcb_connection_t* c = connection_->connection;
    if (!connection_->monitors) return std::pair<std::int32_t, std::int32_t>{0, 0};
    auto* listed = answer<xcb_randr_get_monitors_reply_t>(
        c, xcb_randr_get_monitors(c, connection_->root, 1).sequence);
    // No answer in time is no origin; originOf() gives the root's to a
    // server without monitors.
    if (!listed) return std::nullopt;
    return originOf(listed);
}

std::optional<GlobalPoint> XcbXTestInputEventPoster::pointerLocation() {
    std::lock_guard lock(mutex_);
    if (!connected()) return std::nullopt;
    absorb();
    if (!answering()) return std::nullopt;
    Connection& link = *connection_;
    xcb_connection_t* c = link.connection;
    auto& origin = link.origin;
    if (!origin) origin = primaryOrigin();
    if (!origin) return std::nullopt;
    auto global = [&](std::pair<std::int32_t, std::int32_t> root) {
        return GlobalPoint{static_cast<double>(root.first - origin->first),
                           static_cast<double>(root.second - origin->second)};
    };
    if (link.pointer) return global(*link.pointer);
    // The answer behind the last move is on its way: it is the place.
    if (link.pointerQuery && !link.pointerQuery->superseded) {
        bool timedOut = false;
        Freed reply{static_cast<xcb_query_pointer_reply_t*>(xcb_deadline::waitRaw(
            c, link.pointerQuery->sequence, link.pointerQuery->sentAt + xcb_deadline::kReplyWait,
            nullptr, &timedOut, true))};
        if (timedOut) {
            link.unanswered = link.pointerQuery->sequence;
            link.pointerQuery.reset();
            return std::nullopt;
        }
        link.pointerQuery.reset();
        if (!reply) return std::nullopt;
        link.pointer = std::pair<std::int32_t, std::int32_t>{reply->root_x, reply->root_y};
        return global(*link.pointer);
    }
    bool timedOut = false;
    const unsigned int asked = xcb_query_pointer(c, link.root).sequence;
    Freed reply{static_cast<xcb_query_pointer_reply_t*>(
        xcb_deadline::waitRaw(c, asked, xcb_deadline::after(), nullptr, &timedOut, true))};
    if (timedOut) link.unanswered = asked;
    if (!reply) return std::nullopt;
    link.pointer = std::pair<std::int32_t, std::int32_t>{reply->root_x, reply->root_y};
    return global(*link.pointer);
}

bool XcbXTestInputEventPoster::answering() {
    Connection& link = *connection_;
    if (!link.unanswered) return true;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!xcb_poll_for_reply(link.connection, *link.unanswered, &reply, &error)) return false;
    std::free(reply);
    std::free(error);
    link.unanswered.reset();
    // Held again by nobody: what may still be down goes up first.
    for (std::uint8_t key : link.releaseKeys) {
        xcb_test_fake_input(link.connection, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, link.root, 0,
                            0, 0);
        link.heldKeys.erase(key);
    }
    for (std::uint8_t button : link.releaseButtons) {
        xcb_test_fake_input(link.connection, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME,
                            link.root, 0, 0, 0);
    }
    link.releaseKeys.clear();
    link.releaseButtons.clear();
    xcb_flush(link.connection);
    return true;
}

void XcbXTestInputEventPoster::noteUnconfirmed(std::uint8_t type, std::uint8_t detail) {
    Connection& link = *connection_;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) link.releaseKeys.insert(detail);
    if ((type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) && detail >= 1 && detail <= 3)
        link.releaseButtons.insert(detail);
}

bool XcbXTestInputEventPoster::confirmed(unsigned int sequence) {
    bool timedOut = false;
    void* reply = xcb_deadline::waitRaw(connection_->connection, sequence, xcb_deadline::after(),
                                        nullptr, &timedOut, true);
    if (reply) {
        std::free(reply);
        connection_->answeredAt = std::chrono::steady_clock::now();
        return true;
    }
    if (timedOut) connection_->unanswered = sequence;
    return false;
}

bool XcbXTestInputEventPoster::fake(std::uint8_t type, std::uint8_t detail, std::int16_t x,
                                    std::int16_t y) {
    xcb_connection_t* c = connection_->connection;
    absorb();
    if (!answering()) {
        noteUnconfirmed(type, detail);
        return false;
    }
    const bool press = type == XCB_KEY_PRESS || type == XCB_BUTTON_PRESS;
    if (press && std::chrono::steady_clock::now() - connection_->answeredAt > kPressQuietLimit &&
        !confirmed(xcb_get_input_focus(c).sequence)) {
        return false;
    }
    xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, connection_->root, x, y, 0);
    // The event has reached the server once a later request is answered.
    if (confirmed(xcb_get_input_focus(c).sequence)) return true;
    noteUnconfirmed(type, detail);
    return false;
}

bool XcbXTestInputEventPoster::movePointer(GlobalPoint point) {
    std::lock_guard lock(mutex_);
    if (!connected()) return false;
    absorb();
    if (!answering()) return false;
    Connection& link = *connection_;
    auto& origin = link.origin;
    if (!origin) origin = primaryOrigin();
    if (!origin) return false;
    const double x = std::round(point.x) + origin->first;
    const double y = std::round(point.y) + origin->second;
    constexpr double low = std::numeric_limits<std::int16_t>::min();
    constexpr double high = std::numeric_limits<std::int16_t>::max();
    if (!(x >= low && x <= high && y >= low && y <= high)) return false;
    const auto px = static_cast<std::int16_t>(x);
    const auto py = static_cast<std::int16_t>(y);
    xcb_test_fake_input(link.connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, link.root, px, py,
                        0);
    if (!sendMotionFollowers()) return false;
    // Outside every CRTC the server puts the pointer at the nearest edge
    // instead, where a following click would land on the wrong display; the
    // pointer's answer tells where.
    if (!holdsPointerAt(px, py)) {
        link.pointer.reset();
        return false;
    }
    link.pointer = std::pair<std::int32_t, std::int32_t>{px, py};
    return true;
}

bool XcbXTestInputEventPoster::movePointerBy(GlobalPoint /*expected*/, double deltaX,
                                             double deltaY) {
    std::lock_guard lock(mutex_);
    if (!std::isfinite(deltaX) || !std::isfinite(deltaY)) return false;
    if (!connected()) return false;
    absorb();
    if (!answering()) return false;
    Connection& link = *connection_;
    // Whole pixels go out; what is left below one waits for the next move.
    const double x = link.remainderX + deltaX;
    const double y = link.remainderY + deltaY;
    constexpr double limit = std::numeric_limits<std::int16_t>::max();
    const double stepX = std::clamp(std::trunc(x), -limit, limit);
    const double stepY = std::clamp(std::trunc(y), -limit, limit);
    link.remainderX = x - stepX;
    link.remainderY = y - stepY;
    if (stepX == 0 && stepY == 0) return true;
    // Relative XTest motion starts wherever the pointer is (another device
    // or client may have moved it) and is not accelerated; the server keeps
    // the pointer inside its CRTCs.
    xcb_test_fake_input(link.connection, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, link.root,
                        static_cast<std::int16_t>(stepX), static_cast<std::int16_t>(stepY), 0);
    link.pointer.reset();
    return sendMotionFollowers();
}

bool XcbXTestInputEventPoster::postButton(PointerButton button, bool isDown) {
    std::lock_guard lock(mutex_);
    if (!connected()) return false;
    std::uint8_t number = 1;
    switch (button) {
        case PointerButton::left:
            number = 1;
            break;
        case PointerButton::middle:
            number = 2;
            break;
        case PointerButton::right:
            number = 3;
            break;
    }
    return fake(isDown ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, number);
}

bool XcbXTestInputEventPoster::postScroll(std::int32_t verticalNotches,
                                          std::int32_t horizontalNotches) {
    std::lock_guard lock(mutex_);
    if (!connected()) return false;
    absorb();
    if (!answering()) return false;
    xcb_connection_t* c = connection_->connection;
    // Whole clicks, confirmed together: a wheel button never stays down.
    auto clicks = [&](std::int32_t count, std::uint8_t positive, std::uint8_t negative) {
        const std::uint8_t button = count > 0 ? positive : negative;
        for (std::int32_t i = 0; i < std::abs(count); ++i) {
            for (std::uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE})
                xcb_test_fake_input(c, type, button, XCB_CURRENT_TIME, connection_->root, 0, 0, 0);
        }
    };
    clicks(verticalNotches, 4, 5);
    clicks(horizontalNotches, 6, 7);
    return confirmed(xcb_get_input_focus(c).sequence);
}

bool XcbXTestInputEventPoster::canPostKey(std::uint16_t evdevCode) {
    std::lock_guard lock(mutex_);
    if (!connected()) return false;
    const std::uint32_t keycode = HIDKeyTranslator::xKeycode(evdevCode);
    return keycode >= connection_->minKeycode && keycode <= connection_->maxKeycode;
}

bool XcbXTestInputEventPoster::postKey(std::uint16_t evdevCode, bool isDown) {
    std::lock_guard lock(mutex_);
    if (!connected()) return false;
    const std::uint32_t keycode = HIDKeyTranslator::xKeycode(evdevCode);
    if (keycode < connection_->minKeycode || keycode > connection_->maxKeycode) return false;
    const auto code = static_cast<std::uint8_t>(keycode);
    auto& held = connection_->heldKeys;
    if (!isDown) {
        held.erase(code);
        return fake(XCB_KEY_RELEASE, code);
    }
    // A press of a key already down is the receiver's repeat. XKB takes a
    // second press as a repeat of its own and drops it with RepeatKeys off,
    // so it goes as the server's own repeats do: a release, then a press.
    if (held.count(code) && !fake(XCB_KEY_RELEASE, code)) return false;
    held.insert(code);
    return fake(XCB_KEY_PRESS, code);
}

InputModifierState XcbXTestInputEventPoster::modifierState() {
    std::lock_guard lock(mutex_);
    InputModifierState state;
    if (!connected()) return state;
    absorb();
    if (!answering()) return state;
    xcb_connection_t* c = connection_->connection;
    std::uint8_t held = 0;
    std::uint8_t locked = 0;
    // An answer that does not come in time stands for the server's stall:
    // what follows fails at once instead of waiting again.
    auto ask = [&](unsigned int sequence) {
        bool timedOut = false;
        void* reply =
            xcb_deadline::waitRaw(c, sequence, xcb_deadline::after(), nullptr, &timedOut, true);
        if (timedOut) connection_->unanswered = sequence;
        return reply;
    };
    if (connection_->xkb && connection_->keyboardState) {
        // Kept from XKB's state events, which the server sends before the
        // answer to any later request: as new as a round trip's answer.
        held = connection_->keyboardState->first;
        locked = connection_->keyboardState->second;
    } else if (connection_->xkb) {
        Freed reply{static_cast<xcb_xkb_get_state_reply_t*>(
            ask(xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD).sequence))};
        if (reply) {
            held = reply->baseMods;
            locked = reply->lockedMods;
            // The state events read with the answer are older than it.
            absorb();
            connection_->keyboardState = std::pair<std::uint8_t, std::uint8_t>{held, locked};
        }
    } else {
        // Without XKB the pointer's modifier mask is all there is.
        Freed reply{static_cast<xcb_query_pointer_reply_t*>(
            ask(xcb_query_pointer(c, connection_->root).sequence))};
        if (reply) {
            held = static_cast<std::uint8_t>(reply->mask & 0xFF & ~kLockMask);
            locked = static_cast<std::uint8_t>(reply->mask & kLockMask);
        }
    }
    if (held & kShiftMask) state.held.insert(ModifierKeys::shift);
    if (held & kControlMask) state.held.insert(ModifierKeys::control);
    if (held & kMod1Mask) state.held.insert(ModifierKeys::option);
    if (held & kMod4Mask) state.held.insert(ModifierKeys::command);
    state.capsLockLocked = (locked & kLockMask) != 0;
    return state;
}

std::uint16_t XcbXTestInputEventPoster::pointerMaster() const {
    std::lock_guard lock(mutex_);
    return connection_ ? connection_->pointerMaster : 0;
}

std::uint16_t XcbXTestInputEventPoster::keyboardMaster() const {
    std::lock_guard lock(mutex_);
    return connection_ ? connection_->keyboardMaster : 0;
}

bool XcbXTestInputEventPoster::disabledServerRepeat() const {
    std::lock_guard lock(mutex_);
    return connection_ && connection_->repeatDisabled;
}

}  // namespace quorvel
