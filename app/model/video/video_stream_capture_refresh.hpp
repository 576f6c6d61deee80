#pragma once

#include <cstdint>
#include <memory>

#include "app/model/video/video_stream_controller.hpp"
#include "core/support/failure.hpp"

namespace quorvel {

class VideoStreamContext;
class VideoStreamFirstFrame;

// Rebinding every capture once the host's displays have settled after a
// change, one receiver at a time in a fixed order, and the end of a
// receiver's connection when another client of the display system takes its
// display. Main actor only.
class VideoStreamCaptureRefresh {
public:
    // What the rebind asks of its sibling parts.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // Some stream starts, is rebuilt or torn down, or retunes its capture.
        virtual bool isBusy() const = 0;
    };

    VideoStreamCaptureRefresh(VideoStreamContext& context, VideoStreamFirstFrame& sessions,
                              Delegate& delegate);
    ~VideoStreamCaptureRefresh();
    VideoStreamCaptureRefresh(const VideoStreamCaptureRefresh&) = delete;
    VideoStreamCaptureRefresh& operator=(const VideoStreamCaptureRefresh&) = delete;

    bool isPending() const { return refresh_ != nullptr; }
    void handleDisplayLost(const DeviceID& receiver, std::uint32_t displayID);
    void handleDisplayChanged(const DeviceID& receiver, std::uint32_t displayID);
    void handleDisplayTakenByMonitor(const DeviceID& receiver, std::uint32_t displayID);
    void scheduleDisplayTopologyCaptureRefresh();
    void cancel();

private:
    struct Refresh;

    // Whether `displayID` is the receiver's current virtual display.
    bool showsDisplay(const DeviceID& receiver, std::uint32_t displayID) const;
    bool isCurrent(const std::shared_ptr<Refresh>& refresh) const;
    void refreshSettled(const std::shared_ptr<Refresh>& refresh);
    void refreshNext(const std::shared_ptr<Refresh>& refresh);
    void refreshAttempt(const std::shared_ptr<Refresh>& refresh);
    void refreshFailed(const std::shared_ptr<Refresh>& refresh, const Failure& failure);
    void refreshTimedOut(const std::shared_ptr<Refresh>& refresh);
    void refreshFinished(const std::shared_ptr<Refresh>& refresh);

    VideoStreamContext& context_;
    VideoStreamFirstFrame& sessions_;
    Delegate& delegate_;
    std::shared_ptr<Refresh> refresh_;
};

}  // namespace quorvel
