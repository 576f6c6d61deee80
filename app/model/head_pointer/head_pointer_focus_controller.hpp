#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/head_pointer/head_pointer_screen_choice.hpp"
#include "app/model/head_pointer/headphone_motion_runtime.hpp"
#include "app/model/host_state_publisher.hpp"
#include "core/input/head_pointer_focus_engine.hpp"
#include "core/runtime/clock.hpp"
#include "hostkit/input/pointer_warping.hpp"
#include "transport/cursor/host_cursor_pipeline.hpp"

namespace quorvel {

// Head-pointer focus: the user registers the head direction in which each
// screen (the computer's main monitor and every extended receiver display)
// is seen; head motion then selects and arms the screen the user faces, and
// the next local mouse move takes the pointer to its centre, only when
// nothing else drives the pointer. This keeps the switch, the registrations,
// the reaction to the motion's states and samples, the safety gate and the
// warp; the head-motion runtime is its own. Head direction alone never moves
// the pointer.
//
// Main actor only; the runtime reports here.
class HeadPointerFocusController {
public:
    // Registrations closer than this (8°) would make two screens one.
    static constexpr double kMinimumSeparationRadians = 0.13962634015954636;
    static constexpr double kFreshSampleSeconds = 1.0;
    static constexpr double kWarpHoldSeconds = 0.5;
    static constexpr const char* kMainMonitorName = "컴퓨터 기본 모니터";
    static constexpr const char* kNoHeadTrackerText =
        "이 컴퓨터에는 머리 추적 장치가 없어 머리 방향으로 화면을 고를 수 없습니다.";

    struct Services {
        MainActor& mainActor;
        const Clock& clock;
        std::shared_ptr<HeadMotionSource> motion;
        // Without one the pointer is never moved.
        std::shared_ptr<PointerWarping> warper;
        CursorDisplayBoundsLookup displayBounds;
        // False when the computer has no source of head motion at all: the
        // status then says so instead of asking for AirPods.
        bool hasHeadTracker = true;
    };

    // What head-pointer focus asks of the rest of the model. Main actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        // The host.
        virtual bool isRunning() const = 0;
        virtual DeviceID hostID() const = 0;

        // The safety gate.
        //
        // No head-pointer action before this uptime (seconds); the window
        // only grows.
        virtual double unsafeUntil() const = 0;
        virtual void holdUntil(double until) = 0;
        virtual bool isVirtualDisplayMainDisplay() const = 0;
        // A receiver's touch owns the mouse, or one of its buttons or keys
        // is held.
        virtual bool hasActiveRemoteInteraction() const = 0;
        // A stream's start, reconfiguration or cleanup, or a capture
        // refresh runs.
        virtual bool isDisplayWorkInProgress() const = 0;
        // Some receiver's display switches between extending and mirroring.
        virtual bool isPresentationModeTransitionRunning() const = 0;
        // A camera calibration measures, or its proposal waits for the
        // displays' confirmations.
        virtual bool isCameraCalibrationInProgress() const = 0;

        // The displays and the pointer.
        virtual std::map<DeviceID, std::uint32_t> virtualDisplays() const = 0;
        virtual std::optional<std::uint32_t> physicalMainDisplayID() const = 0;
        // The pointer jumped: the receivers get its position at once.
        virtual void pointerMoved() = 0;
    };

    HeadPointerFocusController(Services services, HostStatePublisher& publisher,
                               Delegate& delegate);
    HeadPointerFocusController(const HeadPointerFocusController&) = delete;
    HeadPointerFocusController& operator=(const HeadPointerFocusController&) = delete;

    // The availability after the switch or the screens changed: keeps the
    // registrations of the screens still there and starts or stops head
    // motion.
    void update();
    // After connectedDisplays changed from `previous`: only a change of which
    // displays extend the desktop counts.
    void connectedDisplaysChanged(const std::vector<ConnectedDisplaySummary>& previous);
    // The host stops: head motion first, then every registration.
    void stop(std::string status);

    // The switch was just stored and published.
    void enabledChanged(bool enabled);
    std::set<DeviceID> candidateDisplayIDs() const;
    std::vector<HeadPointerScreenChoice> screenChoices() const;
    std::string displayName(const DeviceID& screen) const;
    bool isPermissionBlocked() const;
    bool hasHeadTracker() const { return services_.hasHeadTracker; }
    bool canRegisterDirection(const DeviceID& screen) const;
    void registerDirection(const DeviceID& screen);
    void refreshCalibrations();
    // Forgets every registration, saying `status`.
    void reset(std::string status);

    void handleMotionStateChange(const HeadphoneMotionRuntimeState& state);
    void handleMotionSample(const HeadphoneMotionRuntimeSample& sample);
    bool isActionAllowed(double now) const;
    // Every local mouse move (uptime seconds).
    void moveCursorToFocusedDisplay(double now);
    // The screen's rectangle in the pointer's space.
    std::optional<CursorDisplayBounds> displayFrame(const DeviceID& screen) const;

    // For tests.
    const HeadPointerFocusEngine& engine() const { return engine_; }
    HeadphoneMotionRuntime& runtime() { return *runtime_; }

private:
    bool allRegistered(const std::set<DeviceID>& candidates) const;
    void setStatus(std::string text);
    double uptimeSeconds() const;

    Services services_;
    HostStatePublisher& publisher_;
    Delegate& delegate_;
    HeadPointerFocusEngine engine_{HeadPointerFocusConfiguration::host()};
    std::optional<HeadphoneMotionRuntimeSample> latestSample_;
    std::shared_ptr<HeadphoneMotionRuntime> runtime_;
};

}  // namespace quorvel
