#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/video/stream_rebuild.hpp"
#include "app/model/video/stream_task.hpp"
#include "app/model/video/video_stream_controller.hpp"

namespace quorvel {

class VideoStreamAdaptation;
class VideoStreamContext;
class VideoStreamFirstFrame;
class VideoStreamSettings;
class VideoStreamStart;

// Ending and rebuilding each receiver's stream: the synchronous detach, then
// a teardown task that waits for the old tasks, stops the session, releases
// the display, refreshes the layout and starts what waits for the receiver.
// Only the newest cleanup or rebuild of a receiver restarts anything.
// Main actor only.
class VideoStreamTeardown {
public:
    // What the teardown asks of its sibling parts.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void scheduleDisplayTopologyCaptureRefresh() = 0;
    };

    VideoStreamTeardown(VideoStreamContext& context, VideoStreamSettings& settings,
                        VideoStreamFirstFrame& sessions, VideoStreamAdaptation& adaptation,
                        VideoStreamStart& start, Delegate& delegate)
        : context_(context),
          settings_(settings),
          sessions_(sessions),
          adaptation_(adaptation),
          start_(start),
          delegate_(delegate) {}
    VideoStreamTeardown(const VideoStreamTeardown&) = delete;
    VideoStreamTeardown& operator=(const VideoStreamTeardown&) = delete;

    bool hasEntry(const DeviceID& receiver) const { return entries_.contains(receiver); }
    bool isCleanupInProgress(const DeviceID& receiver) const;
    bool hasReconfiguration(const DeviceID& receiver) const;
    // A cleanup or a rebuild runs, or its task has not ended yet.
    bool hasWork(const DeviceID& receiver) const;
    bool hasWork() const;
    // A cleanup or a rebuild runs.
    bool isTearingDown(const DeviceID& receiver) const;

    // The receiver leaves: the stream and its adaptation state and settings
    // go, and the cleanup task finishes it.
    void endStreams(const DeviceID& receiver);
    void handleDisplayConfigurationChange(const DeviceID& receiver,
                                          const ReceiverDescriptor& descriptor);
    void reconfigureDisplay(const DeviceID& receiver, const ReceiverDescriptor& descriptor);
    StreamRebuild detachStreamForRebuild(const DeviceID& receiver);
    void startStreamRebuild(const DeviceID& receiver, StreamRebuild rebuild);
    // Host stop: cancels every teardown task and forgets them.
    void stop();

private:
    struct Entry {
        StreamTaskPointer cleanupTask;
        std::optional<Uuid> cleanupGeneration;
        StreamTaskPointer reconfigurationTask;
        std::optional<Uuid> reconfigurationGeneration;
    };
    struct Detached {
        StreamTaskPointer startupTask;
        std::shared_ptr<VideoStreamSession> session;
        std::optional<std::uint32_t> displayID;
    };

    const Entry* find(const DeviceID& receiver) const;
    Detached detachStream(const DeviceID& receiver);
    void finishStreamCleanup(const DeviceID& receiver, const Uuid& generation,
                             std::vector<StreamTaskPointer> awaited, Detached detached,
                             const StreamTaskPointer& task);
    void finishStreamReconfigurationTeardown(const DeviceID& receiver, const Uuid& generation,
                                             Detached detached, bool keepsCalibratedPlacement,
                                             const StreamTaskPointer& task);
    void releaseDisplayAndRefreshLayout(const DeviceID& receiver,
                                        const std::optional<std::uint32_t>& displayID,
                                        const StreamLayoutRefresh& options,
                                        const std::string& failurePrefix);

    VideoStreamContext& context_;
    VideoStreamSettings& settings_;
    VideoStreamFirstFrame& sessions_;
    VideoStreamAdaptation& adaptation_;
    VideoStreamStart& start_;
    Delegate& delegate_;
    std::map<DeviceID, Entry> entries_;
};

}  // namespace quorvel
