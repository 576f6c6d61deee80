#pragma once

#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <set>

#include "core/support/device_id.hpp"

namespace quorvel {

struct HeadPointerDirection {
    double yaw = 0;    // radians
    double pitch = 0;  // radians
    bool isFinite() const { return std::isfinite(yaw) && std::isfinite(pitch); }
    bool operator==(const HeadPointerDirection&) const = default;
};

// Seconds and radians. The host sets the fields to its own values (host()).
struct HeadPointerFocusConfiguration {
    double dwellTime = 0.25;
    double neutralResetTime = 0.4;
    double selectionRadiusRadians = std::numbers::pi / 9;
    double ambiguityMarginRadians = std::numbers::pi / 36;
    double activationCooldown = 1.0;

    static HeadPointerFocusConfiguration host() { return {}; }
    // Every value not above zero becomes zero (a NaN stays NaN).
    static HeadPointerFocusConfiguration clamped(double dwellTime, double neutralResetTime,
                                                 double selectionRadiusRadians,
                                                 double ambiguityMarginRadians,
                                                 double activationCooldown);
};

// Decides from head-motion samples which registered screen the user faces:
// a screen becomes the stable target after the head has dwelt on it, is
// armed for a pointer move at that moment when it allows one and no move
// happened too recently, and is let go after a while of facing no screen.
// Time enters only through the timestamps given (seconds on the samples'
// clock); the caller moves the pointer. Plain value; the model keeps one on
// the main actor.
class HeadPointerFocusEngine {
public:
    struct Calibration {
        HeadPointerDirection direction;
        bool activatesPointer = true;
    };

    explicit HeadPointerFocusEngine(HeadPointerFocusConfiguration configuration = {})
        : configuration_(configuration) {}

    // Registers or replaces a screen's direction and resets the targets;
    // ignored unless both angles are finite.
    void calibrate(const DeviceID& display, bool activatesPointer, double yaw, double pitch);
    void retainCalibrations(const std::set<DeviceID>& displays);
    void removeCalibration(const DeviceID& display);
    void removeAllCalibrations();
    std::set<DeviceID> calibratedDisplayIDs() const;

    // One sample; the stable target after it.
    std::optional<DeviceID> update(bool isEnabled, double yaw, double pitch, double timestamp);
    // The armed screen, consumed, when a pointer move is allowed at `now`.
    std::optional<DeviceID> takeArmedTarget(double now);
    // Wrapped in yaw, not in pitch; nothing for a non-finite angle or an
    // unregistered screen.
    std::optional<double> angularDistance(const DeviceID& display, double yaw, double pitch) const;

    const std::optional<DeviceID>& stableTarget() const { return stableTarget_; }
    const std::optional<DeviceID>& armedTarget() const { return armedTarget_; }
    double cooldownUntil() const { return cooldownUntil_; }
    const std::optional<double>& lastTimestamp() const { return lastTimestamp_; }
    const HeadPointerFocusConfiguration& configuration() const { return configuration_; }

private:
    std::optional<DeviceID> nearestTarget(double yaw, double pitch) const;
    void neutralSample(double timestamp);
    void resetTargetState();
    void clearHeld();
    bool holds(const DeviceID& display) const;

    std::optional<DeviceID> stableTarget_;
    std::optional<DeviceID> armedTarget_;
    HeadPointerFocusConfiguration configuration_;
    std::map<DeviceID, Calibration> calibrations_;
    std::optional<DeviceID> pendingTarget_;
    std::optional<double> pendingSince_;
    std::optional<double> neutralSince_;
    std::optional<DeviceID> lastActivatedTarget_;
    double cooldownUntil_ = 0;
    std::optional<double> lastTimestamp_;
};

}  // namespace quorvel
