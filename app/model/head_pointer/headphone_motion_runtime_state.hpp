#pragma once

#include <string>

namespace quorvel {

// Whether head motion is usable and, if not, why. `failed` carries the
// platform's message; two failures with other messages are two states.
struct HeadphoneMotionRuntimeState {
    enum class Case {
        failed,
        stopped,
        waitingForHeadphones,
        requestingPermission,
        active,
        denied,
        restricted
    };
    Case kind = Case::stopped;
    std::string message{};  // failed only

    static HeadphoneMotionRuntimeState failed(std::string message) {
        return {Case::failed, std::move(message)};
    }
    bool is(Case c) const { return kind == c; }
    bool operator==(const HeadphoneMotionRuntimeState&) const = default;
};

// One head direction as the model uses it: radians and uptime seconds.
struct HeadphoneMotionRuntimeSample {
    double yaw = 0;
    double pitch = 0;
    double timestamp = 0;
    bool operator==(const HeadphoneMotionRuntimeSample&) const = default;
};

}  // namespace quorvel
