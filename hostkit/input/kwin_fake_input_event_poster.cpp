/*
 * Sends pointer, button, scroll and key input to KWin over its fake input protocol. `open` binds
 * the interface and introduces the client before a poster exists. After that a post takes
 * `mutex_`, queues its Wayland requests and pushes them out through `flush`. One failed flush sets
 * `failed_`, which nothing here clears, so later posts return false. The pointer place, held keys
 * and caps lock it reports are its own record of what it posted, not answers from the compositor.
 */
#include "hostkit/input/kwin_fake_input_event_poster.hpp"

#include <fake-input-client-protocol.h>
#include <linux/input-event-codes.h>
#include <poll.h>

#include <cerrno>
#include <cmath>

#include "hostkit/input/injected_pointer_motion_marks.hpp"
#include "hostkit/wayland/wayland_connection.hpp"

namespace quorvel {
namespace {

// The keyboard key request entered the protocol with version 4, so an older one could not carry
// `postKey`.
constexpr std::uint32_t kFakeInputVersion = 4;
// Fake input's axis carries no notches, only motion, which clients count in
// tens for a notch (Qt's 120ths of a wheel step, GTK's scroll steps): a
// notch is 10 units, and a point of a touchpad one unit, as the injector
// gathers 10 points into a notch where it posts notches.
constexpr double kAxisPerNotch = 10;
constexpr std::uint32_t kPressed = 1;
constexpr std::uint32_t kReleased = 0;
constexpr std::uint32_t kVerticalAxis = 0;
constexpr std::uint32_t kHorizontalAxis = 1;

}  // namespace

// Returns null when the connection, the bind or the introduction fails, so a caller that gets a
// poster can post at once. The timeout bounds the opening steps here and is kept for later
// flushes.
std::shared_ptr<KwinFakeInputEventPoster> KwinFakeInputEventPoster::open(
    const std::optional<std::string>& waylandDisplay, KwinLayoutOrigin origin,
    std::shared_ptr<InjectedPointerMotionMarks> marks, std::chrono::milliseconds timeout) {
    auto connection = WaylandConnection::open(waylandDisplay, timeout);
    if (!connection) return nullptr;
    auto* input = static_cast<org_kde_kwin_fake_input*>(
        connection->bind(org_kde_kwin_fake_input_interface, kFakeInputVersion, kFakeInputVersion));
    if (input == nullptr) return nullptr;
    // KWin drops every request of a client that has not introduced itself.
    org_kde_kwin_fake_input_authenticate(input, "Quorvel",
                                         "Receivers drive the pointer and keyboard");
    // Waits until the compositor has worked through the bind and the introduction. On failure the
    // proxy must go before `connection` closes its display at the return.
    if (!connection->roundtrip(timeout)) {
        org_kde_kwin_fake_input_destroy(input);
        return nullptr;
    }
    return std::shared_ptr<KwinFakeInputEventPoster>(new KwinFakeInputEventPoster(
        std::move(connection), input, std::move(origin), std::move(marks), timeout));
}

KwinFakeInputEventPoster::KwinFakeInputEventPoster(
    std::unique_ptr<WaylandConnection> connection, org_kde_kwin_fake_input* input,
    KwinLayoutOrigin origin, std::shared_ptr<InjectedPointerMotionMarks> marks,
    std::chrono::milliseconds timeout)
    : connection_(std::move(connection)),
      input_(input),
      origin_(std::move(origin)),
      marks_(std::move(marks)),
      timeout_(timeout) {}

// The proxy is destroyed while `connection_` is still alive, and the flush sends that last request
// before the members go.
KwinFakeInputEventPoster::~KwinFakeInputEventPoster() {
    org_kde_kwin_fake_input_destroy(input_);
    wl_display_flush(connection_->display());
}

// Expects the caller to hold `mutex_`. Only a full socket is retried; another error fails at once.
// Each wait lasts at most 50 ms, so the deadline can be overrun by about that much.
bool KwinFakeInputEventPoster::flush() {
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
    // A protocol error KWin sent arrives as an event: take it in without
    // waiting, so the next isUsable() knows.
    if (!connection_->dispatch(std::chrono::milliseconds(0))) failed_ = true;
    // Can be false although the bytes went out, if the dispatch found the connection broken.
    return !failed_;
}

bool KwinFakeInputEventPoster::isUsable() {
    std::lock_guard lock(mutex_);
    if (failed_ || connection_->lost()) return false;
    // A compositor that went away hung up the socket: seen without asking it.
    pollfd hangup{wl_display_get_fd(connection_->display()), 0, 0};
    // With no events asked for, poll still reports a hangup or an error, and the zero timeout
    // keeps it from blocking.
    if (::poll(&hangup, 1, 0) > 0 && (hangup.revents & (POLLHUP | POLLERR)) != 0) {
        failed_ = true;
        return false;
    }
    return true;
}

std::optional<GlobalPoint> KwinFakeInputEventPoster::pointerLocation() {
    std::lock_guard lock(mutex_);
    return pointer_;
}

// Takes a point in global display coordinates and shifts it by the layout origin: point (100, 50)
// with origin (1920, 0) is posted as (2020, 50). Without an origin the absolute place is unknown,
// so nothing is sent.
bool KwinFakeInputEventPoster::movePointer(GlobalPoint point) {
    std::lock_guard lock(mutex_);
    if (failed_ || !std::isfinite(point.x) || !std::isfinite(point.y)) return false;
    // Asked again for each move, so a changed layout counts from the next one.
    const std::optional<GlobalPoint> origin = origin_ ? origin_() : std::nullopt;
    if (!origin) return false;
    const GlobalPoint placed{point.x + origin->x, point.y + origin->y};
    // Marked before the request leaves, so the mark is already there when the compositor reports
    // the motion. A failed flush withdraws it with the same coordinates.
    if (marks_) marks_->mark(placed.x, placed.y);
    org_kde_kwin_fake_input_pointer_motion_absolute(input_, wl_fixed_from_double(placed.x),
                                                    wl_fixed_from_double(placed.y));
    if (!flush()) {
        if (marks_) marks_->withdraw(placed.x, placed.y);
        return false;
    }
    // Stores the unshifted point, so `pointerLocation` answers in the caller's coordinates.
    pointer_ = point;
    return true;
}

// Sends only the delta; `target` is where the caller expects the pointer to land and serves the
// mark and the stored location.
bool KwinFakeInputEventPoster::movePointerBy(GlobalPoint target, double deltaX, double deltaY) {
    std::lock_guard lock(mutex_);
    if (failed_ || !std::isfinite(deltaX) || !std::isfinite(deltaY) || !std::isfinite(target.x) ||
        !std::isfinite(target.y))
        return false;
    // No motion is sent, so no mark may be left waiting for one; `pointer_` also stays as it was.
    if (deltaX == 0 && deltaY == 0) return true;
    const std::optional<GlobalPoint> origin = origin_ ? origin_() : std::nullopt;
    // A delta needs no origin, so unlike `movePointer` this goes on without one and marks the
    // unshifted target.
    const GlobalPoint placed{target.x + (origin ? origin->x : 0),
                             target.y + (origin ? origin->y : 0)};
    if (marks_) marks_->mark(placed.x, placed.y);
    org_kde_kwin_fake_input_pointer_motion(input_, wl_fixed_from_double(deltaX),
                                           wl_fixed_from_double(deltaY));
    if (!flush()) {
        if (marks_) marks_->withdraw(placed.x, placed.y);
        return false;
    }
    pointer_ = target;
    return true;
}

bool KwinFakeInputEventPoster::postButton(PointerButton button, bool isDown) {
    std::lock_guard lock(mutex_);
    if (failed_) return false;
    std::uint32_t code = BTN_LEFT;
    if (button == PointerButton::right) code = BTN_RIGHT;
    if (button == PointerButton::middle) code = BTN_MIDDLE;
    org_kde_kwin_fake_input_button(input_, code, isDown ? kPressed : kReleased);
    return flush();
}

// Two notches up become -20 on the vertical axis. With both counts zero no axis request is queued,
// but the flush still tells whether the connection works.
bool KwinFakeInputEventPoster::postScroll(std::int32_t verticalNotches,
                                          std::int32_t horizontalNotches) {
    std::lock_guard lock(mutex_);
    if (failed_) return false;
    // KWin's axes grow down and right; a notch up or left is negative.
    if (verticalNotches != 0)
        org_kde_kwin_fake_input_axis(input_, kVerticalAxis,
                                     wl_fixed_from_double(-verticalNotches * kAxisPerNotch));
    if (horizontalNotches != 0)
        org_kde_kwin_fake_input_axis(input_, kHorizontalAxis,
                                     wl_fixed_from_double(-horizontalNotches * kAxisPerNotch));
    return flush();
}

bool KwinFakeInputEventPoster::postPreciseScroll(double verticalPoints, double horizontalPoints,
                                                 bool) {
    std::lock_guard lock(mutex_);
    if (failed_ || !std::isfinite(verticalPoints) || !std::isfinite(horizontalPoints)) return false;
    // Fake input's axes are smooth already and know no end of a gesture: the
    // end is simply no more motion.
    if (verticalPoints != 0)
        org_kde_kwin_fake_input_axis(input_, kVerticalAxis, wl_fixed_from_double(-verticalPoints));
    if (horizontalPoints != 0)
        org_kde_kwin_fake_input_axis(input_, kHorizontalAxis,
                                     wl_fixed_from_double(-horizontalPoints));
    return flush();
}

// Accepts codes 1 to 767, the evdev range without the reserved zero.
bool KwinFakeInputEventPoster::canPostKey(std::uint16_t evdevCode) {
    return evdevCode > KEY_RESERVED && evdevCode <= KEY_MAX;
}

bool KwinFakeInputEventPoster::postKey(std::uint16_t evdevCode, bool isDown) {
    if (!canPostKey(evdevCode)) return false;
    std::lock_guard lock(mutex_);
    if (failed_) return false;
    org_kde_kwin_fake_input_keyboard_key(input_, evdevCode, isDown ? kPressed : kReleased);
    // The key record changes only after a successful flush, so a failed press is not counted as
    // held.
    if (!flush()) return false;
    if (isDown) {
        // Only the first press toggles the lock: press, repeated press, release leaves it flipped
        // once, as a repeat finds the key already held.
        if (evdevCode == KEY_CAPSLOCK && !heldKeys_.count(evdevCode)) capsLock_ = !capsLock_;
        heldKeys_.insert(evdevCode);
    } else {
        heldKeys_.erase(evdevCode);
    }
    return true;
}

// Either key of a pair counts, so releasing left shift while right shift is down still reports
// shift.
InputModifierState KwinFakeInputEventPoster::modifierState() {
    std::lock_guard lock(mutex_);
    InputModifierState state;
    auto held = [&](std::uint16_t left, std::uint16_t right) {
        return heldKeys_.count(left) > 0 || heldKeys_.count(right) > 0;
    };
    if (held(KEY_LEFTSHIFT, KEY_RIGHTSHIFT)) state.held.insert(ModifierKeys::shift);
    if (held(KEY_LEFTCTRL, KEY_RIGHTCTRL)) state.held.insert(ModifierKeys::control);
    if (held(KEY_LEFTALT, KEY_RIGHTALT)) state.held.insert(ModifierKeys::option);
    if (held(KEY_LEFTMETA, KEY_RIGHTMETA)) state.held.insert(ModifierKeys::command);
    state.capsLockLocked = capsLock_;
    return state;
}

}  // namespace quorvel
