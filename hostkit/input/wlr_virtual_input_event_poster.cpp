/*
 * Injects pointer motion, buttons, scrolling and keys into a wlroots compositor as a Wayland
 * client of its own. open() connects and setUp() binds the protocol objects and uploads a keymap;
 * a poster is handed out only when all of that worked. Events with a position choose their output
 * from the layout, while the rest go through currentPointer(), and both get their device from
 * pointerFor(). The posting methods hold mutex_, queue their requests and end in flush(), whose
 * failure sets failed_ for good, so later posts return false. Keys also run through a local xkb
 * state, from which both the modifiers sent and modifierState() are read.
 */
#include "hostkit/input/wlr_virtual_input_event_poster.hpp"

#include <linux/input-event-codes.h>
#include <poll.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "hostkit/input/xkb_keymap_file.hpp"
#include "hostkit/wayland/virtual_keyboard_protocol.hpp"
#include "hostkit/wayland/wayland_connection.hpp"
#include "hostkit/wayland/wlr_virtual_pointer_protocol.hpp"

namespace quorvel {
namespace {

// Absolute positions go in 1/65536 of a point, so a point's fraction
// survives (an output of 65535 points still fits the 32-bit extent).
constexpr double kSubdivision = 65536;
// wlroots' wheel: 15 units of motion per notch, as libinput reports.
constexpr double kAxisPerNotch = 15;
constexpr std::uint32_t kKeymapFormatXkbV1 = 1;

}  // namespace

// The constructor only stores its arguments; the steps that can fail are in setUp(). A poster that
// fails there is destroyed on return, with whatever it had bound so far.
std::shared_ptr<WlrVirtualInputEventPoster> WlrVirtualInputEventPoster::open(
    const std::optional<std::string>& waylandDisplay, PointerLayout layout,
    std::chrono::milliseconds timeout) {
    auto connection = WaylandConnection::open(waylandDisplay, timeout);
    if (!connection) return nullptr;
    std::shared_ptr<WlrVirtualInputEventPoster> poster(
        new WlrVirtualInputEventPoster(std::move(connection), std::move(layout), timeout));
    if (!poster->setUp()) return nullptr;
    return poster;
}

// Reads the compositor's list of globals and binds nothing, so it creates no device. The pointer
// manager must have version 2 because setUp() asks for that version, which brought the request
// that ties a pointer to an output. A true answer does not promise that open() succeeds, as that
// also needs a seat and a keymap.
bool WlrVirtualInputEventPoster::probe(const std::optional<std::string>& waylandDisplay) {
    auto connection = WaylandConnection::open(waylandDisplay, std::chrono::seconds(2));
    if (!connection) return false;
    bool pointer = false, keyboard = false;
    for (const auto& global : connection->globals()) {
        pointer = pointer || (global.interface == zwlr_virtual_pointer_manager_v1_interface.name &&
                              global.version >= 2);
        keyboard = keyboard || global.interface == zwp_virtual_keyboard_manager_v1_interface.name;
    }
    return pointer && keyboard;
}

WlrVirtualInputEventPoster::WlrVirtualInputEventPoster(
    std::unique_ptr<WaylandConnection> connection, PointerLayout layout,
    std::chrono::milliseconds timeout)
    : connection_(std::move(connection)), layout_(std::move(layout)), timeout_(timeout) {}

// Each object goes into its field as soon as it exists, so a return halfway leaves it to the
// destructor.
bool WlrVirtualInputEventPoster::setUp() {
    seat_ = static_cast<wl_seat*>(connection_->bind(wl_seat_interface, 1, 1));
    pointerManager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
        connection_->bind(zwlr_virtual_pointer_manager_v1_interface, 2, 2));
    keyboardManager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
        connection_->bind(zwp_virtual_keyboard_manager_v1_interface, 1, 1));
    if (seat_ == nullptr || pointerManager_ == nullptr || keyboardManager_ == nullptr) return false;

    xkbContext_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (xkbContext_ == nullptr) return false;
    // Null names make xkbcommon use its default rules, model and layout, which environment
    // variables can override.
    keymap_ = xkb_keymap_new_from_names(xkbContext_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap_ == nullptr) return false;
    keyState_ = xkb_state_new(keymap_);
    if (keyState_ == nullptr) return false;
    // Lives until after the roundtrip below, so its descriptor is still there while the request
    // that carries it goes out.
    const XkbKeymapFile file(keymap_);
    if (!file.valid()) return false;
    keyboard_ = virtualKeyboardCreate(keyboardManager_, seat_);
    // The compositor gets the same keymap that keyState_ was made from, so the modifier masks
    // postKey() reads from that state mean the same on both sides.
    virtualKeyboardKeymap(keyboard_, kKeymapFormatXkbV1, file.fd(), file.size());
    // The keymap is in place before the first key is posted.
    return connection_->roundtrip(timeout_);
}

// The null checks serve a setUp() that stopped midway. Devices go before the managers that made
// them, and the flush pushes these last requests out before connection_ is destroyed with the
// other members.
WlrVirtualInputEventPoster::~WlrVirtualInputEventPoster() {
    for (auto& [name, pointer] : pointers_) virtualPointerDestroy(pointer);
    if (keyboard_ != nullptr) virtualKeyboardDestroy(keyboard_);
    if (keyboardManager_ != nullptr) virtualKeyboardManagerRelease(keyboardManager_);
    if (pointerManager_ != nullptr) virtualPointerManagerDestroy(pointerManager_);
    if (seat_ != nullptr) wl_seat_destroy(seat_);
    if (connection_) wl_display_flush(connection_->display());
    if (keyState_ != nullptr) xkb_state_unref(keyState_);
    if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
    if (xkbContext_ != nullptr) xkb_context_unref(xkbContext_);
}

// Milliseconds since the poster was made; Wayland gives event times no fixed origin. The 32 bits
// wrap around after about 49.7 days.
std::uint32_t WlrVirtualInputEventPoster::timestamp() const {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start_)
                                          .count());
}

// Expects mutex_ to be held. A full socket (EAGAIN) is retried in waits of up to 50 ms until
// timeout_ has passed; that deadline, or another error, sets failed_, which nothing clears. A
// connection found lost after a successful write gives false without setting failed_, and
// isUsable() checks for both.
bool WlrVirtualInputEventPoster::flush() {
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (wl_display_flush(connection_->display()) < 0) {
        if (errno != EAGAIN || std::chrono::steady_clock::now() >= deadline) {
            failed_ = true;
            return false;
        }
        // A full socket: wait until the compositor reads.
        pollfd wait{wl_display_get_fd(connection_->display()), POLLOUT, 0};
        ::poll(&wait, 1, 50);
    }
    return !connection_->lost();
}

bool WlrVirtualInputEventPoster::isUsable() {
    std::lock_guard lock(mutex_);
    return !failed_ && !connection_->lost();
}

// Empty until the first successful movePointer(), and again after a successful relative move.
std::optional<GlobalPoint> WlrVirtualInputEventPoster::pointerLocation() {
    std::lock_guard lock(mutex_);
    return pointer_;
}

// Expects mutex_ to be held. The output is looked up before the cached pointer, so a pointer whose
// output is gone is not handed out.
zwlr_virtual_pointer_v1* WlrVirtualInputEventPoster::pointerFor(const std::string& name) {
    // Outputs made since the last event announce themselves here.
    if (!connection_->dispatch(std::chrono::milliseconds(0))) return nullptr;
    const WaylandConnection::Output* output = connection_->output(name);
    if (output == nullptr) {
        // Wayland announces an output in steps: first the global and, once that is bound, its
        // name. Hence two roundtrips for one that has only just appeared, each with its own
        // timeout_, so an unknown name can hold the lock for twice that long.
        if (!connection_->roundtrip(timeout_) || !connection_->roundtrip(timeout_)) return nullptr;
        output = connection_->output(name);
    }
    auto found = pointers_.find(name);
    if (output == nullptr) {
        // The pointer was tied to the output that left. Dropping it lets an output that returns
        // under the same name get a new one.
        if (found != pointers_.end()) {
            virtualPointerDestroy(found->second);
            pointers_.erase(found);
        }
        return nullptr;
    }
    if (found != pointers_.end()) return found->second;
    zwlr_virtual_pointer_v1* pointer =
        virtualPointerCreateWithOutput(pointerManager_, seat_, output->proxy);
    pointers_[name] = pointer;
    return pointer;
}

// Falls back to the layout's first output when nothing was moved yet or the last output yields no
// pointer. The fallback replaces currentOutput_, so later events stay there until movePointer()
// chooses again. nullptr when the layout is empty.
zwlr_virtual_pointer_v1* WlrVirtualInputEventPoster::currentPointer() {
    if (!currentOutput_.empty()) {
        if (auto* pointer = pointerFor(currentOutput_)) return pointer;
    }
    const std::vector<PointerLayoutOutput> outputs = layout_();
    if (outputs.empty()) return nullptr;
    currentOutput_ = outputs.front().name;
    return pointerFor(currentOutput_);
}

bool WlrVirtualInputEventPoster::takesRequestsNow() {
    if (failed_ || connection_->lost()) return false;
    // A compositor that has stopped reading its socket makes the flush wait.
    pollfd writable{wl_display_get_fd(connection_->display()), POLLOUT, 0};
    // poll() also returns 1 for a mere hang-up or error, so POLLOUT itself is checked.
    return ::poll(&writable, 1, 0) == 1 && (writable.revents & POLLOUT) != 0;
}

bool WlrVirtualInputEventPoster::keysAtOnce() {
    std::lock_guard lock(mutex_);
    // A key, and the modifiers around it, are requests on the keyboard made
    // at the start, whose keymap is the poster's own.
    return takesRequestsNow();
}

bool WlrVirtualInputEventPoster::movesAtOnce() {
    std::lock_guard lock(mutex_);
    // No read of the socket here: the move itself takes in what the
    // compositor sent, so an output announced since counts from the next one.
    if (!takesRequestsNow()) return false;
    // A pointer for an output the compositor has not announced yet waits for
    // it; every other move is requests and a flush.
    const std::vector<PointerLayoutOutput> outputs = layout_();
    // The target point is not known here, so each output of the layout must have been announced:
    // with two laid out and one missing, the answer is false even if the move would go to the
    // other. The empty case needs its own test, as all_of() is true for no outputs.
    return !outputs.empty() && std::all_of(outputs.begin(), outputs.end(), [&](const auto& output) {
        return connection_->output(output.name) != nullptr;
    });
}

bool WlrVirtualInputEventPoster::movePointer(GlobalPoint point) {
    std::lock_guard lock(mutex_);
    if (failed_ || !std::isfinite(point.x) || !std::isfinite(point.y)) return false;
    const std::vector<PointerLayoutOutput> outputs = layout_();
    // Left and top edges belong to an output, right and bottom ones do not: with one output at 0
    // to 1920 and the next starting at 1920, x = 1920 is on the second. Outputs without a size are
    // passed over.
    const auto holder = std::find_if(outputs.begin(), outputs.end(), [&](const auto& output) {
        return output.width > 0 && output.height > 0 && point.x >= output.x &&
               point.x < output.x + output.width && point.y >= output.y &&
               point.y < output.y + output.height;
    });
    if (holder == outputs.end()) return false;
    zwlr_virtual_pointer_v1* pointer = pointerFor(holder->name);
    if (pointer == nullptr) return false;
    // The upper limit is one below the largest 32-bit value, so the unit added further down cannot
    // wrap to 0.
    auto scaled = [](double value) {
        return static_cast<std::uint32_t>(
            std::clamp(std::round(value * kSubdivision), 0.0, static_cast<double>(UINT32_MAX - 1)));
    };
    // An output 1920 wide gives an extent of 125829120, and a point 100.5 from its left edge goes
    // as 6586368 + 1. At least 1, so that the subtraction below cannot wrap and the compositor
    // never divides by 0.
    const std::uint32_t xExtent = std::max<std::uint32_t>(1, scaled(holder->width));
    const std::uint32_t yExtent = std::max<std::uint32_t>(1, scaled(holder->height));
    // wlroots multiplies the fraction back by the output's size in floating
    // point, which can land a hair below a whole point and so one pixel
    // short: one unit more keeps the point on its own pixel. The far edge
    // stays out, as it is the next output's first point.
    const std::uint32_t x = std::min(scaled(point.x - holder->x) + 1, xExtent - 1);
    const std::uint32_t y = std::min(scaled(point.y - holder->y) + 1, yExtent - 1);
    virtualPointerMotionAbsolute(pointer, timestamp(), x, y, xExtent, yExtent);
    virtualPointerFrame(pointer);
    if (!flush()) return false;
    // Recorded only once the flush went through; after a failed one both fields keep the previous
    // move's values.
    currentOutput_ = holder->name;
    pointer_ = point;
    return true;
}

bool WlrVirtualInputEventPoster::movePointerBy(GlobalPoint /*expected*/, double deltaX,
                                               double deltaY) {
    std::lock_guard lock(mutex_);
    if (failed_ || !std::isfinite(deltaX) || !std::isfinite(deltaY)) return false;
    zwlr_virtual_pointer_v1* pointer = currentPointer();
    if (pointer == nullptr) return false;
    // The deltas travel as 24.8 fixed point, in steps of 1/256 of a unit: 1.5 becomes 384. Finer
    // parts are lost, as no remainder is carried over to the next call.
    virtualPointerMotion(pointer, timestamp(), wl_fixed_from_double(deltaX),
                         wl_fixed_from_double(deltaY));
    virtualPointerFrame(pointer);
    if (!flush()) return false;
    // Where it went is sway's to say.
    pointer_.reset();
    return true;
}

bool WlrVirtualInputEventPoster::postButton(PointerButton button, bool isDown) {
    std::lock_guard lock(mutex_);
    if (failed_) return false;
    // Left is the starting value, so anything other than right or middle posts as left.
    std::uint32_t code = BTN_LEFT;
    if (button == PointerButton::right) code = BTN_RIGHT;
    if (button == PointerButton::middle) code = BTN_MIDDLE;
    zwlr_virtual_pointer_v1* pointer = currentPointer();
    if (pointer == nullptr) return false;
    virtualPointerButton(
        pointer, timestamp(), code,
        isDown ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    virtualPointerFrame(pointer);
    return flush();
}

bool WlrVirtualInputEventPoster::postScroll(std::int32_t verticalNotches,
                                            std::int32_t horizontalNotches) {
    std::lock_guard lock(mutex_);
    if (failed_) return false;
    // Nothing to scroll counts as success, before an output is even looked for.
    if (verticalNotches == 0 && horizontalNotches == 0) return true;
    zwlr_virtual_pointer_v1* pointer = currentPointer();
    if (pointer == nullptr) return false;
    const std::uint32_t time = timestamp();
    virtualPointerAxisSource(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
    // Wayland's axes grow down and right; a notch up or left is -1.
    auto axis = [&](std::uint32_t which, std::int32_t notches) {
        if (notches == 0) return;
        // Two notches up arrive as 2 and go out as -2 steps with a motion of -30.
        const std::int32_t steps = -notches;
        virtualPointerAxisDiscrete(pointer, time, which,
                                   wl_fixed_from_double(steps * kAxisPerNotch), steps);
    };
    axis(WL_POINTER_AXIS_VERTICAL_SCROLL, verticalNotches);
    axis(WL_POINTER_AXIS_HORIZONTAL_SCROLL, horizontalNotches);
    // Both axes share this one frame, so a diagonal scroll reaches applications as a single event.
    virtualPointerFrame(pointer);
    return flush();
}

bool WlrVirtualInputEventPoster::postPreciseScroll(double verticalPoints, double horizontalPoints,
                                                   bool finished) {
    std::lock_guard lock(mutex_);
    if (failed_) return false;
    zwlr_virtual_pointer_v1* pointer = currentPointer();
    if (pointer == nullptr) return false;
    const std::uint32_t time = timestamp();
    // Wayland's axes grow down and right. A finger's scroll ends with a stop
    // on each axis, in a frame of its own: sway keeps one value per axis and
    // frame, and a stop would wipe the motion that came with it.
    if (verticalPoints != 0 || horizontalPoints != 0) {
        virtualPointerAxisSource(pointer, WL_POINTER_AXIS_SOURCE_FINGER);
        if (verticalPoints != 0) {
            virtualPointerAxis(pointer, time, WL_POINTER_AXIS_VERTICAL_SCROLL,
                               wl_fixed_from_double(-verticalPoints));
        }
        if (horizontalPoints != 0) {
            virtualPointerAxis(pointer, time, WL_POINTER_AXIS_HORIZONTAL_SCROLL,
                               wl_fixed_from_double(-horizontalPoints));
        }
        virtualPointerFrame(pointer);
    }
    // With no motion given, only this frame of stops is sent. The source is named again because it
    // holds for one frame only.
    if (finished) {
        virtualPointerAxisSource(pointer, WL_POINTER_AXIS_SOURCE_FINGER);
        virtualPointerAxisStop(pointer, time, WL_POINTER_AXIS_VERTICAL_SCROLL);
        virtualPointerAxisStop(pointer, time, WL_POINTER_AXIS_HORIZONTAL_SCROLL);
        virtualPointerFrame(pointer);
    }
    return flush();
}

// xkb keycodes are evdev codes plus 8, as in X11: KEY_A is 30 and becomes 38. Within the keymap's
// range there can be gaps, and a code without a name there is no key of this keymap.
bool WlrVirtualInputEventPoster::canPostKey(std::uint16_t evdevCode) {
    std::lock_guard lock(mutex_);
    const xkb_keycode_t code = static_cast<xkb_keycode_t>(evdevCode) + 8;
    return code >= xkb_keymap_min_keycode(keymap_) && code <= xkb_keymap_max_keycode(keymap_) &&
           xkb_keymap_key_get_name(keymap_, code) != nullptr;
}

// Repeats the test of canPostKey(), so an unknown key returns false with nothing sent and
// keyState_ unchanged.
bool WlrVirtualInputEventPoster::postKey(std::uint16_t evdevCode, bool isDown) {
    std::lock_guard lock(mutex_);
    if (failed_) return false;
    const xkb_keycode_t code = static_cast<xkb_keycode_t>(evdevCode) + 8;
    if (code < xkb_keymap_min_keycode(keymap_) || code > xkb_keymap_max_keycode(keymap_) ||
        xkb_keymap_key_get_name(keymap_, code) == nullptr)
        return false;
    // The protocol wants the plain evdev code; the offset of 8 is only for the xkb calls.
    virtualKeyboardKey(keyboard_, timestamp(), evdevCode,
                       isDown ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // The compositor takes the modifiers of a virtual keyboard from what the
    // client says, never from the keys themselves.
    xkb_state_update_key(keyState_, code, isDown ? XKB_KEY_DOWN : XKB_KEY_UP);
    const std::uint32_t modifiers[4] = {
        xkb_state_serialize_mods(keyState_, XKB_STATE_MODS_DEPRESSED),
        xkb_state_serialize_mods(keyState_, XKB_STATE_MODS_LATCHED),
        xkb_state_serialize_mods(keyState_, XKB_STATE_MODS_LOCKED),
        xkb_state_serialize_layout(keyState_, XKB_STATE_LAYOUT_EFFECTIVE)};
    // Sent only when one of the four values changed: an A alone leaves them as they were, while
    // Shift going down alters the depressed mask and is followed by a modifiers request. The zeros
    // sentModifiers_ starts with match a fresh state.
    if (!std::equal(std::begin(modifiers), std::end(modifiers), std::begin(sentModifiers_))) {
        virtualKeyboardModifiers(keyboard_, modifiers[0], modifiers[1], modifiers[2], modifiers[3]);
        std::copy(std::begin(modifiers), std::end(modifiers), std::begin(sentModifiers_));
    }
    return flush();
}

// Holds mutex_ while it waits, so posts from other threads wait as well. A failure here does not
// set failed_.
bool WlrVirtualInputEventPoster::roundtrip() {
    std::lock_guard lock(mutex_);
    if (failed_) return false;
    return connection_->roundtrip(timeout_);
}

InputModifierState WlrVirtualInputEventPoster::modifierState() {
    std::lock_guard lock(mutex_);
    InputModifierState state;
    // Latched modifiers count as held because they apply to the next key; locked ones do not, and
    // Caps Lock is reported on its own below. The result is compared with 0 because xkbcommon
    // returns -1 for a name the keymap lacks.
    auto held = [&](const char* name) {
        return xkb_state_mod_name_is_active(
                   keyState_, name,
                   static_cast<xkb_state_component>(XKB_STATE_MODS_DEPRESSED |
                                                    XKB_STATE_MODS_LATCHED)) > 0;
    };
    if (held(XKB_MOD_NAME_SHIFT)) state.held.insert(ModifierKeys::shift);
    if (held(XKB_MOD_NAME_CTRL)) state.held.insert(ModifierKeys::control);
    if (held(XKB_MOD_NAME_ALT)) state.held.insert(ModifierKeys::option);
    if (held(XKB_MOD_NAME_LOGO)) state.held.insert(ModifierKeys::command);
    state.capsLockLocked =
        xkb_state_mod_name_is_active(keyState_, XKB_MOD_NAME_CAPS, XKB_STATE_MODS_LOCKED) > 0;
    return state;
}

}  // namespace quorvel
