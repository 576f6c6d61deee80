#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/input/input_event_poster.hpp"

struct wl_seat;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace quorvel {

class WaylandConnection;

// Where an output of the compositor lies, in global points (origin at the
// main display's top-left corner).
struct PointerLayoutOutput {
    std::string name;
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PointerLayoutOutput&) const = default;
};
// The outputs the pointer may go to now; asked on the injection queue.
using PointerLayout = std::function<std::vector<PointerLayoutOutput>()>;

// Posts through a wlroots compositor's (sway's) virtual input protocols: one
// virtual pointer per output, each moved by absolute motion relative to its
// own output (so a parked output far away costs the others no precision), and
// one virtual keyboard whose keymap is made once at start from the system's
// default layout (the compositor lost the first key after a new keymap).
// Every event ends its frame and is flushed before the call returns. sway
// lets no client read the pointer: a receiver's relative motion goes as the
// protocol's relative motion, from wherever the pointer is; otherwise it is
// where the last move put it, and the modifiers are the ones this keyboard
// holds. Called on the injection queue;
// a lock keeps the connection safe from other callers.
class WlrVirtualInputEventPoster final : public InputEventPoster {
public:
    // Nothing when the compositor does not answer within `timeout`, has no
    // seat, virtual pointer (version 2) or virtual keyboard, or the keymap
    // cannot be made.
    static std::shared_ptr<WlrVirtualInputEventPoster> open(
        const std::optional<std::string>& waylandDisplay, PointerLayout layout,
        std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Whether the compositor named offers both protocols.
    static bool probe(const std::optional<std::string>& waylandDisplay);
    ~WlrVirtualInputEventPoster() override;
    WlrVirtualInputEventPoster(const WlrVirtualInputEventPoster&) = delete;
    WlrVirtualInputEventPoster& operator=(const WlrVirtualInputEventPoster&) = delete;

    bool isUsable() override;
    std::optional<GlobalPoint> pointerLocation() override;
    // False for a point on no output of the layout.
    bool movePointer(GlobalPoint point) override;
    bool movesAtOnce() override;
    bool keysAtOnce() override;
    bool postsRelativeMotion() const override { return true; }
    // Through the pointer of the output the pointer was last put on (the
    // first one before that); the compositor keeps it on its outputs.
    bool movePointerBy(GlobalPoint expected, double deltaX, double deltaY) override;
    bool postButton(PointerButton button, bool isDown) override;
    bool postScroll(std::int32_t verticalNotches, std::int32_t horizontalNotches) override;
    bool takesPreciseScroll() override { return true; }
    bool postPreciseScroll(double verticalPoints, double horizontalPoints, bool finished) override;
    bool canPostKey(std::uint16_t evdevCode) override;
    bool postKey(std::uint16_t evdevCode, bool isDown) override;
    InputModifierState modifierState() override;

    // Waits until the compositor has handled every request posted so far: a
    // wl_display.sync on the poster's own connection, answered in order after
    // them, waited for at most the poster's timeout. False when it was not
    // answered or the connection broke. Posting never waits for it; it is for
    // a caller that must know the compositor has seen what was posted.
    bool roundtrip();

private:
    WlrVirtualInputEventPoster(std::unique_ptr<WaylandConnection> connection, PointerLayout layout,
                               std::chrono::milliseconds timeout);
    bool setUp();
    // The pointer of that output, made on first use; nullptr when the
    // compositor does not show it.
    zwlr_virtual_pointer_v1* pointerFor(const std::string& output);
    // The pointer buttons and wheels go through: the last one moved.
    zwlr_virtual_pointer_v1* currentPointer();
    bool flush();
    // A live connection whose socket takes requests now. Under the lock.
    bool takesRequestsNow();
    std::uint32_t timestamp() const;

    std::mutex mutex_;
    std::unique_ptr<WaylandConnection> connection_;
    const PointerLayout layout_;
    const std::chrono::milliseconds timeout_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    bool failed_ = false;
    wl_seat* seat_ = nullptr;
    zwlr_virtual_pointer_manager_v1* pointerManager_ = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboardManager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    std::map<std::string, zwlr_virtual_pointer_v1*> pointers_;
    std::string currentOutput_;
    std::optional<GlobalPoint> pointer_;
    xkb_context* xkbContext_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* keyState_ = nullptr;
    std::uint32_t sentModifiers_[4] = {0, 0, 0, 0};
};

}  // namespace quorvel
