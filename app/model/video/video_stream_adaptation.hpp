#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/model/video/stream_task.hpp"
#include "app/model/video/video_stream_controller.hpp"

namespace quorvel {

class VideoStreamContext;
class VideoStreamFirstFrame;

// The adaptation of each receiver's stream to its statistics: the adaptive
// controller, the thermal gate, the bitrate, the key frame, the capture
// tuning applied one change at a time, and the status line.
// Main actor only.
class VideoStreamAdaptation {
public:
    VideoStreamAdaptation(VideoStreamContext& context, VideoStreamFirstFrame& sessions)
        : context_(context), sessions_(sessions) {}
    VideoStreamAdaptation(const VideoStreamAdaptation&) = delete;
    VideoStreamAdaptation& operator=(const VideoStreamAdaptation&) = delete;

    bool hasEntry(const DeviceID& receiver) const { return entries_.contains(receiver); }
    std::optional<AppliedCaptureTuning> appliedCaptureTuning(const DeviceID& receiver) const;
    std::optional<AdaptiveStreamController> adaptiveController(const DeviceID& receiver) const;
    bool isCaptureTuningDisabled(const DeviceID& receiver) const;
    bool hasTuningTask() const;

    // A new session: the adaptation begins again from its bitrate and mode.
    void begin(const DeviceID& receiver, std::int64_t bitrate, const DisplayMode& mode,
               StreamQualityProfile profile);
    // One accepted statistics sample of the receiver's `session`; the text
    // of a reason to end the receiver's connection, if any.
    std::optional<std::string> adaptStream(const DeviceID& receiver,
                                           const std::shared_ptr<VideoStreamSession>& session,
                                           const ReceiverStatistics& statistics,
                                           std::uint64_t nowNanoseconds);
    void setCaptureTuningPaused(const DeviceID& receiver, bool paused);
    // A tuning of the old session can no longer apply.
    void cancelTuning(const DeviceID& receiver);
    // The receiver leaves: its adaptation state goes with it.
    void forget(const DeviceID& receiver);
    // Host stop.
    void stop();

private:
    struct Entry {
        std::optional<AdaptiveStreamController> controller;
        std::optional<SustainedCriticalThermalGate> thermalGate;
        std::optional<AppliedCaptureTuning> appliedTuning;
        StreamTaskPointer tuningTask;
        bool captureTuningDisabled = false;
        std::optional<StreamStatusPublishingGate> statusGate;
    };

    const Entry* find(const DeviceID& receiver) const;
    void applyCaptureTuning(const StreamTuning& tuning, const DeviceID& receiver,
                            const std::shared_ptr<VideoStreamSession>& session);

    VideoStreamContext& context_;
    VideoStreamFirstFrame& sessions_;
    std::map<DeviceID, Entry> entries_;
};

}  // namespace quorvel
