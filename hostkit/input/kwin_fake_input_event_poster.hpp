#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "hostkit/input/input_event_poster.hpp"

struct org_kde_kwin_fake_input;

namespace quorvel {

class InjectedPointerMotionMarks;
class WaylandConnection;

// Where KWin's layout puts global (0, 0), the main display's top-left corner;
// asked on the injection queue before every absolute move.
using KwinLayoutOrigin = std::function<std::optional<GlobalPoint>()>;

// Posts through KWin's fake input (org_kde_kwin_fake_input, version 4):
// absolute motion in KWin's layout (a receiver's touch and pointer
// positions), relative motion for a trackpad's deltas, so that KWin moves the
// pointer from wherever it stands, evdev buttons, smooth axes in points and
// evdev keys. Fake input answers nothing, so a post costs one write and no
// round trip; the connection breaking, which KWin does when it refuses a
// request or goes away, makes the poster unusable. KWin lets no client read
// the pointer: it is where the last move put it, and the modifiers are the
// ones this poster holds. Each position it moves to is marked, in KWin's
// layout, for the pointer source, which sees only positions. Called on the injection queue;
// a lock keeps the connection safe from other callers.
class KwinFakeInputEventPoster final : public InputEventPoster {
public:
    // Nothing when the compositor does not answer within `timeout` or offers
    // no fake input of version 4.
    static std::shared_ptr<KwinFakeInputEventPoster> open(
        const std::optional<std::string>& waylandDisplay, KwinLayoutOrigin origin,
        std::shared_ptr<InjectedPointerMotionMarks> marks = nullptr,
        std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~KwinFakeInputEventPoster() override;
    KwinFakeInputEventPoster(const KwinFakeInputEventPoster&) = delete;
    KwinFakeInputEventPoster& operator=(const KwinFakeInputEventPoster&) = delete;

    bool isUsable() override;
    std::optional<GlobalPoint> pointerLocation() override;
    bool movePointer(GlobalPoint point) override;
    bool postsRelativeMotion() const override { return true; }
    bool movePointerBy(GlobalPoint expected, double deltaX, double deltaY) override;
    bool postButton(PointerButton button, bool isDown) override;
    bool postScroll(std::int32_t verticalNotches, std::int32_t horizontalNotches) override;
    bool takesPreciseScroll() override { return true; }
    bool postPreciseScroll(double verticalPoints, double horizontalPoints, bool finished) override;
    bool canPostKey(std::uint16_t evdevCode) override;
    bool postKey(std::uint16_t evdevCode, bool isDown) override;
    InputModifierState modifierState() override;

private:
    KwinFakeInputEventPoster(std::unique_ptr<WaylandConnection> connection,
                             org_kde_kwin_fake_input* input, KwinLayoutOrigin origin,
                             std::shared_ptr<InjectedPointerMotionMarks> marks,
                             std::chrono::milliseconds timeout);
    // Sends what was queued; false once the connection broke.
    bool flush();

    std::mutex mutex_;
    std::unique_ptr<WaylandConnection> connection_;
    org_kde_kwin_fake_input* input_ = nullptr;
    const KwinLayoutOrigin origin_;
    const std::shared_ptr<InjectedPointerMotionMarks> marks_;
    const std::chrono::milliseconds timeout_;
    bool failed_ = false;
    std::optional<GlobalPoint> pointer_;
    std::set<std::uint16_t> heldKeys_;
    bool capsLock_ = false;
};

}  // namespace quorvel
