#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/video/stream_task.hpp"
#include "app/model/video/video_stream_controller.hpp"

namespace quorvel {

class VideoStreamContext;
class VideoStreamSettings;

// Each receiver's stream session, from its registration to a display in use:
// the capture start, the receiver's confirmation, the 5-second bound, the
// one fallback and the session's own errors. Every step checks the session's
// generation. Main actor only.
class VideoStreamFirstFrame {
public:
    // What the confirmation asks of its sibling parts.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // Restores the one fallback of the receiver's settings; false without one.
        virtual bool applyStreamSettingRollback(const DeviceID& receiver) = 0;
        virtual void scheduleDisplayTopologyCaptureRefresh() = 0;
    };

    using WeakSession = std::weak_ptr<VideoStreamSession>;
    // What a teardown takes from a receiver's stream.
    struct Detached {
        StreamTaskPointer startupTask;
        std::shared_ptr<VideoStreamSession> session;
    };

    VideoStreamFirstFrame(VideoStreamContext& context, VideoStreamSettings& settings,
                          Delegate& delegate)
        : context_(context), settings_(settings), delegate_(delegate) {}
    ~VideoStreamFirstFrame();
    VideoStreamFirstFrame(const VideoStreamFirstFrame&) = delete;
    VideoStreamFirstFrame& operator=(const VideoStreamFirstFrame&) = delete;

    bool hasEntry(const DeviceID& receiver) const { return entries_.contains(receiver); }
    std::shared_ptr<VideoStreamSession> session(const DeviceID& receiver) const;
    bool holdsSession(const DeviceID& receiver, const std::shared_ptr<VideoStreamSession>& s) const;
    std::optional<Uuid> sessionGeneration(const DeviceID& receiver) const;
    bool isActivated(const DeviceID& receiver) const;
    StreamTaskPointer startupTask(const DeviceID& receiver) const;
    bool hasStartupTask() const;
    // The receivers that have a session and their sessions, in id order.
    std::vector<std::pair<DeviceID, std::shared_ptr<VideoStreamSession>>> sessions() const;

    // Registers the receiver's new session under a new generation, which it
    // returns; the session's errors come back here.
    Uuid attach(const DeviceID& receiver, const std::shared_ptr<VideoStreamSession>& session);
    // The startup task carries the session to its first frame.
    void beginStartup(const DeviceID& receiver, const WeakSession& session, const Uuid& generation,
                      const ReceiverDescriptor& descriptor);
    void handleStreamConfigurationReady(const DeviceID& receiver, const Uuid& configurationID);
    // Takes the session and the cancelled startup and resets the
    // confirmation; the caller invalidates the session.
    Detached detach(const DeviceID& receiver);

    // Host stop: cancels the tasks and hands over every session, invalidated.
    std::vector<std::shared_ptr<VideoStreamSession>> stop();

private:
    struct Entry {
        std::shared_ptr<VideoStreamSession> session;
        std::optional<Uuid> sessionGeneration;
        StreamTaskPointer startupTask;
        bool ready = false;
        bool activated = false;
        std::optional<Uuid> committedGeneration;
        StreamTaskPointer firstFrameTimeout;
    };

    const Entry* find(const DeviceID& receiver) const;
    void runStreamStartup(const DeviceID& receiver, const WeakSession& session,
                          const Uuid& generation, const ReceiverDescriptor& descriptor,
                          const StreamTaskPointer& task);
    void streamStarted(const DeviceID& receiver, const std::shared_ptr<VideoStreamSession>& s,
                       const Uuid& generation, const ReceiverDescriptor& descriptor,
                       const std::optional<std::string>& failure);
    bool activateVideoIfReady(const DeviceID& receiver);
    void armFirstFrameTimeout(const DeviceID& receiver, const WeakSession& session,
                              const Uuid& generation);
    void closeDisplayAfterFirstFrameTimeout(const DeviceID& receiver, const WeakSession& session,
                                            const Uuid& generation);
    void handleStreamSessionError(const std::string& error, const DeviceID& receiver,
                                  const WeakSession& session, const Uuid& generation);

    VideoStreamContext& context_;
    VideoStreamSettings& settings_;
    Delegate& delegate_;
    std::map<DeviceID, Entry> entries_;
};

}  // namespace quorvel
