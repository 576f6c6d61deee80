#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// Whether the user lets the host read headphone motion.
enum class HeadMotionAuthorization { notDetermined, restricted, denied, authorized, unrecognized };

// One attitude of head-tracking headphones: yaw and pitch in radians as the
// headphones report them, and the reading's time in seconds of system uptime
// (CLOCK_MONOTONIC), the clock the host's uptime reads.
struct HeadMotionReading {
    double yaw = 0;
    double pitch = 0;
    double timestamp = 0;
    bool operator==(const HeadMotionReading&) const = default;
};

// The platform's headphone motion: authorization, whether head-tracking
// headphones are connected, their connection changes and their motion.
// Callbacks may run on any thread; the caller hops to its own. Head motion
// never leaves the computer.
class HeadMotionSource {
public:
    // A reading, or the platform's error text (or, in principle, neither).
    struct Update {
        std::optional<HeadMotionReading> reading;
        std::optional<std::string> error;
    };

    virtual ~HeadMotionSource() = default;

    virtual HeadMotionAuthorization authorization() const = 0;
    // Head-tracking headphones are connected.
    virtual bool isDeviceMotionAvailable() const = 0;
    virtual bool isDeviceMotionActive() const = 0;
    virtual void startConnectionUpdates(std::function<void()> onConnect,
                                        std::function<void()> onDisconnect) = 0;
    virtual void stopConnectionUpdates() = 0;
    virtual void startDeviceMotionUpdates(std::function<void(const Update&)> handler) = 0;
    virtual void stopDeviceMotionUpdates() = 0;
};

}  // namespace quorvel
