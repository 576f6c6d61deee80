#pragma once

#include <functional>
#include <memory>

#include "app/model/head_pointer/headphone_motion_runtime_state.hpp"
#include "core/runtime/task_runner.hpp"
#include "hostkit/motion/head_motion_source.hpp"

namespace quorvel {

// The host's one source of head orientation: wraps the platform's headphone
// motion and turns it into a state (usable, or why not) and a stream of
// samples. Started and stopped many times over the life of the model; a
// state is reported only when it changes, and nothing arrives after stop().
// Main actor only; the source's callbacks hop here holding the runtime
// weakly.
class HeadphoneMotionRuntime : public std::enable_shared_from_this<HeadphoneMotionRuntime> {
public:
    static constexpr const char* kUnknownAuthorizationText =
        "알 수 없는 머리 추적 접근 상태입니다.";

    static std::shared_ptr<HeadphoneMotionRuntime> create(MainActor& mainActor,
                                                          std::shared_ptr<HeadMotionSource> source);
    ~HeadphoneMotionRuntime();
    HeadphoneMotionRuntime(const HeadphoneMotionRuntime&) = delete;
    HeadphoneMotionRuntime& operator=(const HeadphoneMotionRuntime&) = delete;

    std::function<void(const HeadphoneMotionRuntimeState&)> onStateChange;
    std::function<void(const HeadphoneMotionRuntimeSample&)> onSample;

    void start();
    // Re-reads the authorization and the headphones and starts or stops the
    // motion updates; nothing while not started.
    void refreshMotionUpdates();
    void stop();

    const HeadphoneMotionRuntimeState& state() const { return state_; }
    bool isStarted() const { return isStarted_; }

private:
    HeadphoneMotionRuntime(MainActor& mainActor, std::shared_ptr<HeadMotionSource> source);
    void setState(HeadphoneMotionRuntimeState state);
    void startMotionUpdates();
    void updateArrived(const HeadMotionSource::Update& update);
    void headphonesDisconnected();

    MainActor& mainActor_;
    const std::shared_ptr<HeadMotionSource> source_;
    HeadphoneMotionRuntimeState state_;
    bool isStarted_ = false;
};

}  // namespace quorvel
