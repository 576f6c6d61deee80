#pragma once

#include "hostkit/motion/head_motion_source.hpp"

namespace quorvel {

// Linux has no headphone-motion interface: motion is allowed, but no
// head-tracking headphones are ever connected, so head-pointer focus waits
// for them. Any thread.
class NullHeadMotionSource final : public HeadMotionSource {
public:
    HeadMotionAuthorization authorization() const override {
        return HeadMotionAuthorization::authorized;
    }
    bool isDeviceMotionAvailable() const override { return false; }
    bool isDeviceMotionActive() const override { return false; }
    void startConnectionUpdates(std::function<void()>, std::function<void()>) override {}
    void stopConnectionUpdates() override {}
    void startDeviceMotionUpdates(std::function<void(const Update&)>) override {}
    void stopDeviceMotionUpdates() override {}
};

}  // namespace quorvel
