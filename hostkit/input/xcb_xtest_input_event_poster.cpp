#include "hostkit/input/xcb_xtest_input_event_poster.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
// The XKB header names a member `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>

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
    std::set<std::uint8_t> releaseKeys;
    std::set<std::uint8_t> releaseButtons;
    // The primary monitor's origin as last read; every move checks it again.
    std::optional<std::pair<std::int32_t, std::int32_t>> origin;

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
    xcb_flush(c);
    if (xcb_connection_has_error(c)) return false;
    connection_ = std::move(fresh);
    return true;
}

bool XcbXTestInputEventPoster::isUsable() {
    std::lock_guard lock(mutex_);
    return connected();
}

std::optional<std::pair<std::int32_t, std::int32_t>> XcbXTestInputEventPoster::primaryOrigin() {
    xcb_connection_t* c = connection_->connection;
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
    xcb_connection_t* c = connection_->connection;
    if (!answering()) return std::nullopt;
    // Both asked at once: one round trip, not two, before a relative move.
    const auto monitors = xcb_randr_get_monitors(c, connection_->root, 1);
    const auto pointer = xcb_query_pointer(c, connection_->root);
    auto* listed = answer<xcb_randr_get_monitors_reply_t>(c, monitors.sequence);
    if (!listed) {
        connection_->unanswered = pointer.sequence;
        return std::nullopt;
    }
    const auto origin = originOf(listed);
    connection_->origin = origin;
    Freed reply{answer<xcb_query_pointer_reply_t>(c, pointer.sequence)};
    if (!reply || !origin) return std::nullopt;
    return GlobalPoint{static_cast<double>(reply->root_x - origin->first),
                       static_cast<double>(reply->root_y - origin->second)};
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
        return true;
    }
    if (timedOut) connection_->unanswered = sequence;
    return false;
}

bool XcbXTestInputEventPoster::fake(std::uint8_t type, std::uint8_t detail, std::int16_t x,
                                    std::int16_t y) {
    xcb_connection_t* c = connection_->connection;
    if (!answering()) {
        noteUnconfirmed(type, detail);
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
    xcb_connection_t* c = connection_->connection;
    if (!answering()) return false;
    auto& origin = connection_->origin;
    if (!origin) origin = primaryOrigin();
    if (!origin) return false;
    // The move goes from the origin as last read, and the server is asked in
    // one round trip where the pointer went and where the primary monitor is
    // now. Monitors that changed since mean the move went to the wrong place:
    // it goes again from the new origin.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto used = *origin;
        const double x = std::round(point.x) + used.first;
        const double y = std::round(point.y) + used.second;
        constexpr double low = std::numeric_limits<std::int16_t>::min();
        constexpr double high = std::numeric_limits<std::int16_t>::max();
        if (!(x >= low && x <= high && y >= low && y <= high)) return false;
        const auto px = static_cast<std::int16_t>(x);
        const auto py = static_cast<std::int16_t>(y);
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, connection_->root, px, py,
                            0);
        // RandR keeps the pointer inside the area its CRTCs show, and a
        // monitor made without an output has no CRTC: the server puts the
        // pointer at the nearest edge instead, where a following click would
        // land on the wrong display. Asking where it went tells a move that
        // arrived from one that was clamped, and makes sure the server has
        // taken the motion.
        const auto monitors = xcb_randr_get_monitors(c, connection_->root, 1);
        const auto pointer = xcb_query_pointer(c, connection_->root);
        auto* listed = answer<xcb_randr_get_monitors_reply_t>(c, monitors.sequence);
        if (!listed) {
            // Behind the same grab: the pointer's answer tells when it ends.
            connection_->unanswered = pointer.sequence;
            return false;
        }
        origin = originOf(listed);
        Freed reply{answer<xcb_query_pointer_reply_t>(c, pointer.sequence)};
        if (!reply || !origin) return false;
        if (*origin == used) return reply->root_x == px && reply->root_y == py;
    }
    return false;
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
    if (!connected() || !answering()) return state;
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
    if (connection_->xkb) {
        Freed reply{static_cast<xcb_xkb_get_state_reply_t*>(
            ask(xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD).sequence))};
        if (reply) {
            held = reply->baseMods;
            locked = reply->lockedMods;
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
