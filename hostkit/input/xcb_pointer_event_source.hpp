#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "hostkit/input/pointer_event_source.hpp"

namespace quorvel {

// The X server's pointer: XInput2 raw motion on the root window (and core
// pointer motion, for servers whose XTest devices send no raw events) wakes a
// thread of its own, which reads the position with QueryPointer. The thread
// waits on the connection's descriptor and on a wake pipe, so stop() ends it
// at once and joins it. Motion to a position the injector noted carries the
// remote marker.
class XcbPointerEventSource final : public PointerEventSource {
public:
    // `displayName` as in $DISPLAY; empty: $DISPLAY.
    XcbPointerEventSource(std::string displayName,
                          std::shared_ptr<InjectedPointerMotionMarks> marks);
    ~XcbPointerEventSource() override;

    bool start(std::function<void(const PointerMotion&)> onMotion,
               std::function<void()> onFailure) override;
    void stop() override;
    std::optional<PointerMotion> currentPosition() override;

    bool isRunning() const { return thread_.joinable(); }

private:
    struct Connection;
    void run(std::function<void(const PointerMotion&)> onMotion, std::function<void()> onFailure);

    const std::string displayName_;
    const std::shared_ptr<InjectedPointerMotionMarks> marks_;
    std::mutex mutex_;  // start, stop and currentPosition
    std::unique_ptr<Connection> connection_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace quorvel
