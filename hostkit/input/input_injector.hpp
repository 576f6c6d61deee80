#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/display/display_layout.hpp"
#include "core/input/remote_input_event.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/device_id.hpp"
#include "hostkit/input/input_event_poster.hpp"
#include "hostkit/input/input_injection_error.hpp"

namespace quorvel {

// A display's frame in global display coordinates (points).
struct GlobalDisplayFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const GlobalDisplayFrame&) const = default;
};
using GlobalDisplayFrames = std::map<DeviceID, GlobalDisplayFrame>;

// Which touch, if any, drives the left mouse button.
struct TouchMouseInteractionState {
    struct TouchOwner {
        DeviceID displayID;
        std::uint32_t touchID = 0;
        double normalizedX = 0;
        double normalizedY = 0;
        bool operator==(const TouchOwner&) const = default;
    };
    std::optional<TouchOwner> owner;

    bool isOwned(const DeviceID& display) const { return owner && owner->displayID == display; }
    bool isOwned(const DeviceID& display, std::uint32_t touchID) const {
        return isOwned(display) && owner->touchID == touchID;
    }
    bool releaseOwner(const DeviceID& display) {
        if (!isOwned(display)) return false;
        owner.reset();
        return true;
    }
};

// Turns one admitted event of one receiver into input events through the
// poster, as if they came from the hardware. It keeps, per receiver, the
// buttons and keys it holds down, where its moves last put the pointer and
// its precise-scroll remainders, and lets at most one touch own the mouse.
// Every held button and key has a safety lease: 3.0 s after its last arming
// (a button renewed by moves at most every 750 ms, a key by every press) the
// injector releases it itself, on `leaseRunner`. A modifier the event names
// that the server does not show held is pressed around the key with the left
// key of its pair and released after; caps lock follows the event, tapped
// around the key where the server's lock differs. Scroll lines are wheel
// notches. Precise deltas go on as points where the server takes them, the
// gesture finished by its terminal phase; elsewhere they gather a notch per
// 10 points. No event scrolls more than 10 notches (100 points) on an axis.
//
// Threads: inject and the releases run on the injection queue, which is also
// the lease runner; the queries may come from any thread. One lock guards
// the tables; events are posted after it is released (touch events while it
// is held, as their owner check and their event belong together).
class InputInjector : public std::enable_shared_from_this<InputInjector> {
public:
    static constexpr std::chrono::nanoseconds leaseDuration = std::chrono::milliseconds(3000);
    static constexpr std::uint64_t buttonLeaseRenewalSpacingNanoseconds = 750'000'000;
    static constexpr double pointsPerScrollNotch = 10;
    static constexpr std::int32_t maximumNotchesPerEvent = 10;
    // A stored location farther than this from the pointer is stale: someone
    // else moved the pointer since.
    static constexpr double storedLocationTolerance = 0.5;

    struct PointerButtonSafetyLease {
        std::uint64_t token = 0;
        std::uint64_t armedAtNanoseconds = 0;
    };
    struct KeySafetyLease {
        std::uint64_t token = 0;
    };

    static std::shared_ptr<InputInjector> create(std::shared_ptr<InputEventPoster> poster,
                                                 std::shared_ptr<TaskRunner> leaseRunner);
    // Releases everything still held first.
    ~InputInjector();
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    // On Linux the right to inject is a poster that works.
    bool isAccessibilityTrusted();
    bool requestAccessibilityPermission();

    // Whether a pointer move, or a key, now would be posted without waiting
    // for the server (the poster's word).
    bool movesAtOnce() { return poster_->movesAtOnce(); }
    bool keysAtOnce() { return poster_->keysAtOnce(); }
    // Posts the event or throws InputInjectionError; a refusal leaves the
    // tables as they were (a release the poster failed still counts).
    void inject(const RemoteInputEvent& event, const DeviceID& receiver,
                const DisplayLayout& layout, const GlobalDisplayFrames& displayFrames);

    static GlobalPoint globalPoint(const DeviceID& display, double normalizedX, double normalizedY,
                                   const DisplayLayout& layout,
                                   const GlobalDisplayFrames& displayFrames);
    static GlobalPoint relativeTarget(GlobalPoint from, double deltaX, double deltaY,
                                      const DisplayLayout& layout,
                                      const GlobalDisplayFrames& displayFrames);

    void releaseHeldInputs(const DeviceID& receiver);
    void releaseAllHeldInputs();
    bool hasActiveRemoteInteraction() const;
    bool hasActiveRemoteInteraction(const DeviceID& receiver) const;

    // What the tables hold, for tests and diagnostics.
    std::set<PointerButton> heldButtons(const DeviceID& receiver) const;
    std::set<std::uint16_t> heldKeys(const DeviceID& receiver) const;
    std::optional<GlobalPoint> storedLocation(const DeviceID& receiver) const;
    std::optional<TouchMouseInteractionState::TouchOwner> touchOwner() const;
    std::optional<PointerButtonSafetyLease> buttonLease(const DeviceID& receiver,
                                                        PointerButton button) const;
    std::optional<KeySafetyLease> keyLease(const DeviceID& receiver, std::uint16_t keyCode) const;
    void setNextPointerButtonSafetyTokenForTesting(std::uint64_t previous);

private:
    struct ScrollRemainder {
        double x = 0;
        double y = 0;
    };

    InputInjector(std::shared_ptr<InputEventPoster> poster,
                  std::shared_ptr<TaskRunner> leaseRunner);

    void pointerMove(const RemoteInputEvent::PointerMove& move, const DeviceID& receiver,
                     const DisplayLayout& layout, const GlobalDisplayFrames& frames);
    void relativePointerMove(const RemoteInputEvent::RelativePointerMove& move,
                             const DeviceID& receiver, const DisplayLayout& layout,
                             const GlobalDisplayFrames& frames);
    void pointerButton(const RemoteInputEvent::Button& button, const DeviceID& receiver);
    void scroll(const RemoteInputEvent::Scroll& scroll, const DeviceID& receiver);
    void key(const RemoteInputEvent::Key& key, const DeviceID& receiver);
    void keyStroke(const RemoteInputEvent::KeyStroke& stroke);
    void touch(const RemoteInputEvent::Touch& touch, const DeviceID& receiver,
               const DisplayLayout& layout, const GlobalDisplayFrames& frames);

    // Posts the key edges with the modifiers the event names around them.
    bool postKeysWithModifiers(const std::vector<std::pair<std::uint16_t, bool>>& edges,
                               ModifierKeys modifiers);
    // Where a receiver's relative motion starts: its stored location while
    // the pointer is still there, else the pointer.
    GlobalPoint motionOrigin(const DeviceID& receiver);
    void storeLocation(const DeviceID& receiver, GlobalPoint point);

    void armPointerButtonSafetyLease(const DeviceID& receiver, PointerButton button, bool force);
    void refreshPointerButtonSafetyLeases(const DeviceID& receiver);
    void removePointerButtonSafetyLease(const DeviceID& receiver, PointerButton button);
    void armKeySafetyLease(const DeviceID& receiver, std::uint16_t keyCode);
    void removeKeySafetyLease(const DeviceID& receiver, std::uint16_t keyCode);
    void expirePointerButtonSafetyLease(const DeviceID& receiver, PointerButton button,
                                        std::uint64_t token);
    void expireKeySafetyLease(const DeviceID& receiver, std::uint16_t keyCode, std::uint64_t token);
    void postReleases(bool touchReleased, const std::set<PointerButton>& buttons,
                      const std::set<std::uint16_t>& keys);
    bool isKeyHeldElsewhere(const DeviceID& receiver, std::uint16_t keyCode) const;
    bool isCapsLockKeyHeld() const;  // takes the lock
    static std::uint64_t nextToken(std::uint64_t previous);

    const std::shared_ptr<InputEventPoster> poster_;
    const std::shared_ptr<TaskRunner> leaseRunner_;

    mutable std::mutex lock_;
    TouchMouseInteractionState touchMouseState_;
    std::map<DeviceID, std::set<PointerButton>> heldPointerButtons_;
    std::map<DeviceID, std::map<PointerButton, PointerButtonSafetyLease>>
        pointerButtonSafetyLeases_;
    std::uint64_t nextPointerButtonSafetyToken_ = 0;
    std::map<DeviceID, std::set<std::uint16_t>> heldKeys_;
    std::map<DeviceID, std::map<std::uint16_t, KeySafetyLease>> keySafetyLeases_;
    std::uint64_t nextKeySafetyToken_ = 0;
    std::map<DeviceID, GlobalPoint> injectedPointerLocations_;
    std::map<DeviceID, ScrollRemainder> scrollRemainders_;
};

}  // namespace quorvel
