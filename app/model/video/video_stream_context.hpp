#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/video/video_stream_controller.hpp"

namespace quorvel {

// What every part of the video streams shares: the services, the model's
// delegate, the published rows and status line, and the hop to the main
// actor that runs a step only while the controller still lives.
// Main actor only.
class VideoStreamContext {
public:
    VideoStreamContext(VideoStreamController::Services& services, HostStatePublisher& publisher,
                       VideoStreamController::Delegate& delegate)
        : services_(services), publisher_(publisher), delegate_(delegate) {}
    VideoStreamContext(const VideoStreamContext&) = delete;
    VideoStreamContext& operator=(const VideoStreamContext&) = delete;

    // The controller that owns the parts, held weakly by every asynchronous
    // step; set once the controller is shared.
    void bind(std::weak_ptr<const void> owner) { owner_ = std::move(owner); }
    const std::weak_ptr<const void>& owner() const { return owner_; }

    VideoStreamController::Services& services() const { return services_; }
    VideoStreamController::Delegate& delegate() const { return delegate_; }
    MainActor& mainActor() const { return services_.mainActor; }

    bool running() const { return delegate_.isRunning(); }
    const PendingReceiver* record(const DeviceID& receiver) const;

    void setStatusMessage(std::string text);
    void updateConnectedDisplayStatus(const DeviceID& receiver, const std::string& text);
    std::optional<ConnectedDisplaySummary> row(const DeviceID& receiver) const;
    const std::vector<ConnectedDisplaySummary>& rows() const;
    void publishRows(std::vector<ConnectedDisplaySummary> rows);
    void removeRows(const DeviceID& receiver);

    // Posts `step` to the main actor; it runs only while the controller
    // lives, and keeps it alive while it runs.
    void hop(std::function<void()> step);

private:
    VideoStreamController::Services& services_;
    HostStatePublisher& publisher_;
    VideoStreamController::Delegate& delegate_;
    std::weak_ptr<const void> owner_;
};

}  // namespace quorvel
