/*
 * Turns head-direction samples into a stable target screen and a one-shot armed target. update()
 * picks the nearest calibrated screen, keeps it pending for the dwell time, then makes it stable
 * and may arm it; takeArmedTarget() consumes the arm and starts the cooldown. Both compare their
 * time with the same cooldown end, so sample timestamps and `now` must come from one clock.
 */
#include "core/input/head_pointer_focus_engine.hpp"

namespace quorvel {

namespace {

double wrappedDistance(const HeadPointerDirection& to, double yaw, double pitch) {
    // fmod leaves a difference within one turn, and a single correction brings it to at most half
    // a turn. Yaws 3.1 and -3.1 differ by 6.2, which becomes about -0.08, so screens on either
    // side of the wrap count as close.
    double dy = std::fmod(yaw - to.yaw, 2 * std::numbers::pi);
    if (dy > std::numbers::pi) {
        dy -= 2 * std::numbers::pi;
    } else if (dy < -std::numbers::pi) {
        dy += 2 * std::numbers::pi;
    }
    return std::hypot(dy, pitch - to.pitch);
}

double positiveOrZero(double value) {
    return value > 0 || std::isnan(value) ? value : 0;
}

}  // namespace

HeadPointerFocusConfiguration HeadPointerFocusConfiguration::clamped(double dwellTime,
                                                                     double neutralResetTime,
                                                                     double selectionRadiusRadians,
                                                                     double ambiguityMarginRadians,
                                                                     double activationCooldown) {
    return {positiveOrZero(dwellTime), positiveOrZero(neutralResetTime),
            positiveOrZero(selectionRadiusRadians), positiveOrZero(ambiguityMarginRadians),
            positiveOrZero(activationCooldown)};
}

// Unlike clearHeld(), this also forgets the cooldown, the last activated screen and the last
// timestamp, so the next finite sample starts afresh whatever its time.
void HeadPointerFocusEngine::resetTargetState() {
    stableTarget_.reset();
    armedTarget_.reset();
    pendingTarget_.reset();
    pendingSince_.reset();
    neutralSince_.reset();
    lastActivatedTarget_.reset();
    lastTimestamp_.reset();
    cooldownUntil_ = 0;
}

// What a sample that cannot decide anything drops; the cooldown and the last
// activated screen survive it.
void HeadPointerFocusEngine::clearHeld() {
    stableTarget_.reset();
    armedTarget_.reset();
    pendingTarget_.reset();
    pendingSince_.reset();
    neutralSince_.reset();
}

bool HeadPointerFocusEngine::holds(const DeviceID& display) const {
    return stableTarget_ == display || pendingTarget_ == display || armedTarget_ == display ||
           lastActivatedTarget_ == display;
}

void HeadPointerFocusEngine::calibrate(const DeviceID& display, bool activatesPointer, double yaw,
                                       double pitch) {
    if (!std::isfinite(yaw) || !std::isfinite(pitch)) return;
    calibrations_[display] = Calibration{{yaw, pitch}, activatesPointer};
    // The held targets and running dwell were judged against the old directions, so they cannot
    // carry over.
    resetTargetState();
}

void HeadPointerFocusEngine::retainCalibrations(const std::set<DeviceID>& displays) {
    bool touchedHeld = false;
    for (auto it = calibrations_.begin(); it != calibrations_.end();) {
        if (displays.count(it->first)) {
            ++it;
            continue;
        }
        // Collected across all removals: dropping only screens that no held state refers to leaves
        // the current target and its timers alone.
        touchedHeld = touchedHeld || holds(it->first);
        it = calibrations_.erase(it);
    }
    if (touchedHeld) resetTargetState();
}

void HeadPointerFocusEngine::removeCalibration(const DeviceID& display) {
    calibrations_.erase(display);
    // Works after the erase because holds() looks at the target fields, not at the calibrations.
    if (holds(display)) resetTargetState();
}

void HeadPointerFocusEngine::removeAllCalibrations() {
    calibrations_.clear();
    resetTargetState();
}

std::set<DeviceID> HeadPointerFocusEngine::calibratedDisplayIDs() const {
    std::set<DeviceID> ids;
    for (const auto& [id, calibration] : calibrations_) ids.insert(id);
    return ids;
}

std::optional<double> HeadPointerFocusEngine::angularDistance(const DeviceID& display, double yaw,
                                                              double pitch) const {
    if (!std::isfinite(yaw) || !std::isfinite(pitch)) return std::nullopt;
    const auto found = calibrations_.find(display);
    if (found == calibrations_.end()) return std::nullopt;
    return wrappedDistance(found->second.direction, yaw, pitch);
}

std::optional<DeviceID> HeadPointerFocusEngine::nearestTarget(double yaw, double pitch) const {
    // The calibrations are ordered by identifier, which orders as its
    // canonical text does: on equal distances the one met first wins.
    const DeviceID* nearest = nullptr;
    double nearestDistance = 0;
    std::optional<double> secondDistance;
    for (const auto& [id, calibration] : calibrations_) {
        const double distance = wrappedDistance(calibration.direction, yaw, pitch);
        if (!nearest || distance < nearestDistance) {
            // The former nearest is no farther than the former second, so it takes that place.
            // Distances 0.3, 0.1, 0.2 in turn give nearest 0.1, with the second going from 0.3 to
            // 0.2.
            if (nearest) secondDistance = nearestDistance;
            nearest = &id;
            nearestDistance = distance;
        } else if (!secondDistance || distance < *secondDistance) {
            secondDistance = distance;
        }
    }
    // Negated so that a NaN radius or distance selects nothing.
    if (!nearest || !(nearestDistance <= configuration_.selectionRadiusRadians)) {
        return std::nullopt;
    }
    // With the default margin of 5 degrees, screens 10 and 13 degrees away are too close to call
    // and neither is chosen; at 10 and 16 the first wins.
    if (secondDistance &&
        *secondDistance - nearestDistance < configuration_.ambiguityMarginRadians) {
        return std::nullopt;
    }
    return *nearest;
}

void HeadPointerFocusEngine::neutralSample(double timestamp) {
    // The first sample facing no screen starts the clock and drops the arm and any dwell, but the
    // stable target stays.
    if (!neutralSince_) {
        neutralSince_ = timestamp;
        armedTarget_.reset();
        pendingTarget_.reset();
        pendingSince_.reset();
        return;
    }
    // With the default 0.4 s, looking away at 10.0 keeps the target at 10.3 and releases it at
    // 10.5. Forgetting the last activated screen lets the same screen be armed again on return.
    if (timestamp - *neutralSince_ >= configuration_.neutralResetTime) {
        stableTarget_.reset();
        armedTarget_.reset();
        pendingTarget_.reset();
        pendingSince_.reset();
        lastActivatedTarget_.reset();
    }
}

std::optional<DeviceID> HeadPointerFocusEngine::update(bool isEnabled, double yaw, double pitch,
                                                       double timestamp) {
    if (!std::isfinite(yaw) || !std::isfinite(pitch) || !std::isfinite(timestamp)) {
        clearHeld();
        return std::nullopt;
    }
    // Stored start times and the cooldown end would lie in the future of a clock that went back,
    // stalling the dwell and arming, so everything restarts.
    if (lastTimestamp_ && timestamp < *lastTimestamp_) resetTargetState();
    lastTimestamp_ = timestamp;
    if (!isEnabled || calibrations_.size() < 2) {
        clearHeld();
        return std::nullopt;
    }
    const std::optional<DeviceID> candidate = nearestTarget(yaw, pitch);
    if (!candidate) {
        neutralSample(timestamp);
        return stableTarget_;
    }
    neutralSince_.reset();
    // Coming back to the stable screen cancels a dwell begun elsewhere, so brief glances do not
    // add up.
    if (candidate == stableTarget_) {
        pendingTarget_.reset();
        pendingSince_.reset();
        return stableTarget_;
    }
    if (candidate == pendingTarget_) {
        if (!pendingSince_) {
            pendingSince_ = timestamp;
            return stableTarget_;
        }
        // With the default 0.25 s, a screen first seen at 5.0 is still pending at 5.2 and becomes
        // stable at 5.3.
        if (timestamp - *pendingSince_ < configuration_.dwellTime) return stableTarget_;
        stableTarget_ = candidate;
        pendingTarget_.reset();
        pendingSince_.reset();
        const auto calibration = calibrations_.find(*candidate);
        const bool activates =
            calibration != calibrations_.end() && calibration->second.activatesPointer;
        // Decided only at this moment: a screen that becomes stable during the cooldown is not
        // armed later just by being looked at. The else branch drops an arm left from the previous
        // screen.
        if (cooldownUntil_ <= timestamp && candidate != lastActivatedTarget_ && activates) {
            armedTarget_ = candidate;
        } else {
            armedTarget_.reset();
        }
        return candidate;
    }
    pendingTarget_ = candidate;
    pendingSince_ = timestamp;
    return stableTarget_;
}

std::optional<DeviceID> HeadPointerFocusEngine::takeArmedTarget(double now) {
    // An arm refused for the cooldown or a non-finite time is kept for a later call.
    if (!std::isfinite(now) || !(cooldownUntil_ <= now) || !armedTarget_) return std::nullopt;
    const DeviceID target = *armedTarget_;
    armedTarget_.reset();
    lastActivatedTarget_ = target;
    cooldownUntil_ = now + configuration_.activationCooldown;
    return target;
}

}  // namespace quorvel
