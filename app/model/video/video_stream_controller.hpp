#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/connection/pending_receiver.hpp"
#include "app/model/host_state_publisher.hpp"
#include "app/model/seams/receiver_streams_seam.hpp"
#include "app/model/seams/stream_cursor_input_seam.hpp"
#include "app/model/seams/stream_layout_seam.hpp"
#include "app/model/video/stream_rebuild.hpp"
#include "app/model/video/stream_task.hpp"
#include "app/model/video/video_stream_session.hpp"
#include "core/runtime/clock.hpp"
#include "core/video/adaptive_stream_controller.hpp"
#include "core/video/stream_adaptation_explainer.hpp"

namespace quorvel {

struct ControlMessage;
class VideoStreamAdaptation;
class VideoStreamCaptureRefresh;
class VideoStreamContext;
class VideoStreamFirstFrame;
class VideoStreamSettings;
class VideoStreamStart;
class VideoStreamTeardown;

// The settings of a receiver's stream that last showed a first frame, and the
// fallback kept for one rollback while new settings are tried.
struct KnownGoodStreamSettings {
    StreamQualityProfile qualityProfile = StreamQualityProfile::automatic;
    DisplayMode displayMode;
    DisplaySize nativeSurface;
    bool operator==(const KnownGoodStreamSettings&) const = default;
};

// The capture frame rate and scale in force for a receiver.
struct AppliedCaptureTuning {
    std::int64_t framesPerSecond = 0;
    double scale = 1.0;
    bool operator==(const AppliedCaptureTuning&) const = default;
};

// The video stream of every display receiver, from the announced video port
// to a confirmed picture and back: it builds the sender over the receiver's
// route (UDP or a USB tunnel), creates the receiver's virtual display and
// row, the stream session and the adaptation state, sends the stream
// configuration, starts the capture and waits up to 5 s for the receiver to
// confirm its first frame, falls back once to the settings that last showed
// one, adapts each statistics sample, retunes and rebinds the captures, and
// tears a stream down in order (tasks, session, display, layout, restart).
//
// The controller composes one part per job: the start, the first-frame
// confirmation, the adaptation to statistics, the teardown and rebuild, the
// capture rebind, and the known-good settings. Every per-receiver entry is
// guarded by a generation: a completion of an older attempt, session or
// teardown finds another generation and does nothing. The asynchronous steps
// are StreamTasks on the main actor that hold the controller weakly.
//
// Main actor only; session callbacks hop here.
class VideoStreamController final : public ReceiverStreamsSeam,
                                    public std::enable_shared_from_this<VideoStreamController> {
public:
    struct Services {
        MainActor& mainActor;
        const Clock& clock;
        VideoStreamPlatform platform;
        // The USB multiplexing client of the tunnels; without it a receiver
        // on a cable gets no stream.
        std::shared_ptr<USBMuxRequesting> usbClient;
        StreamLayoutSeam& layout;
        StreamCursorInputSeam& cursorInput;
    };

    // What the controller asks of the model and its other controllers. Main
    // actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        // The host and the receivers' records.
        virtual bool isRunning() const = 0;
        virtual DeviceID hostID() const = 0;
        virtual const std::map<DeviceID, PendingReceiver>& pending() const = 0;
        // Changes the receiver's record in place; false without one.
        virtual bool updatePending(const DeviceID& receiver,
                                   const std::function<void(PendingReceiver&)>& edit) = 0;
        // A control message to the receiver, through its pairing session.
        virtual void send(const DeviceID& receiver, ControlMessage message) = 0;
        // The far end of the receiver's control connection.
        virtual std::optional<ControlEndpoint> remoteEndpoint(const DeviceID& receiver) const = 0;
        // Ends the receiver's session, telling it `reason`.
        virtual void cleanupReceiver(const DeviceID& receiver, const std::string& reason) = 0;

        // Reconnection.
        // After the host's own failure to make the receiver's display and
        // stream: the receiver's trusted reconnection waits out its back-off
        // (the same start would fail again at once), and the status keeps
        // the failure's text.
        virtual void reconnectAfterBackoff(const DeviceID& receiver) = 0;
        virtual void suppressAutomaticReconnect(const DeviceID& receiver) = 0;
        virtual void planAutomaticConnections() = 0;

        // The session roles, the input grants, the pointer and the layout.
        virtual void markRoleReady(const DeviceID& receiver, DeviceSessionRoles role) = 0;
        virtual void refreshRemoteInputGrants() = 0;
        virtual void refreshCurrentPointer() = 0;
        // The rows changed; `previous` is what they were.
        virtual void displaysChanged(const std::vector<ConnectedDisplaySummary>& previous) = 0;
        // The whole change of the receiver's display configuration: the
        // measurements it takes part in stop, calibration work with its
        // display goes, then its display and stream are rebuilt from the
        // record (reconfigureDisplay() is the rebuild alone).
        virtual void handleDisplayConfigurationChange(const DeviceID& receiver,
                                                      const ReceiverDescriptor& descriptor) = 0;
    };

    static constexpr std::chrono::seconds kFirstFrameTimeout{5};
    static constexpr std::chrono::seconds kCaptureStartBound{5};
    static constexpr std::chrono::milliseconds kReconfigurationSettle{250};
    static constexpr std::chrono::milliseconds kRebindSettle{350};
    static constexpr std::chrono::milliseconds kRebindPoll{50};
    static constexpr int kRebindMaximumWaits = 120;
    static constexpr int kRebindMaximumAttempts = 20;
    static constexpr std::chrono::seconds kStatusInterval{1};
    static constexpr std::chrono::seconds kStopBound{2};

    static std::shared_ptr<VideoStreamController> create(Services services,
                                                         HostStatePublisher& publisher,
                                                         Delegate& delegate);
    ~VideoStreamController() override;
    VideoStreamController(const VideoStreamController&) = delete;
    VideoStreamController& operator=(const VideoStreamController&) = delete;

    // ReceiverStreamsSeam.
    bool hasStreamSession(const DeviceID& receiver) const override;
    bool isStreamCleanupInProgress(const DeviceID& receiver) const override;
    void endStreams(const DeviceID& receiver) override;
    bool receiverDescriptorChangesStream(const DeviceID& receiver,
                                         const ReceiverDescriptor& next) const override;
    void startNetworkVideoStream(const DeviceID& receiver) override { startVideoStream(receiver); }
    // The rebuild for a new description with no measurement or calibration
    // around it (the layout's own handling stops those first).
    void handleDisplayConfigurationChange(const DeviceID& receiver,
                                          const ReceiverDescriptor& descriptor);
    bool hasStreamReconfiguration(const DeviceID& receiver) const override;
    std::optional<Uuid> streamConfigurationID(const DeviceID& receiver) const override;
    void handleStreamConfigurationReady(const DeviceID& receiver,
                                        const Uuid& configurationID) override;
    void requestKeyFrame(const DeviceID& receiver) override;
    std::optional<std::string> adaptStream(const DeviceID& receiver,
                                           const ReceiverStatistics& statistics,
                                           std::uint64_t nowNanoseconds) override;

    // The start: network or USB sender, then the stream.
    void startVideoStream(const DeviceID& receiver);
    // A user change of the mode or quality cap is about to rebuild the
    // stream: the known-good settings become the one fallback.
    void beginSettingsChange(const DeviceID& receiver);
    // A rebuild of the receiver's display and stream from its record, in two
    // halves so the layout can decide in between whether anything restarts:
    // the teardown detaches the stream, drops its row and refreshes the
    // layout at once; the task then waits for the old startup and session,
    // lets the display system settle, releases the old display, refreshes
    // and starts the stream again while its generation is current.
    StreamRebuild detachStreamForRebuild(const DeviceID& receiver);
    void startStreamRebuild(const DeviceID& receiver, StreamRebuild rebuild);
    // Both halves at once, from the record's settings, without recording a
    // fallback: the rebuild alone, with none of the layout's part.
    void reconfigureDisplay(const DeviceID& receiver, const ReceiverDescriptor& descriptor);
    // After the host's displays changed: rebinds every capture once settled.
    void scheduleDisplayTopologyCaptureRefresh();
    // Another client of the display system removed the receiver's display
    // `displayID` (or moved it off the screen): its connection ends with
    // kDisplayLostReason. A moved or resized one has its capture rebound.
    // Either concerns only the receiver's current display.
    void handleDisplayLost(const DeviceID& receiver, std::uint32_t displayID);
    void handleDisplayChanged(const DeviceID& receiver, std::uint32_t displayID);
    static constexpr const char* kDisplayLostReason =
        "다른 프로그램이 확장 화면을 없애거나 화면 밖으로 옮겨 안전하게 연결을 종료했습니다.";
    // A monitor plugged into the connector that showed the receiver's
    // display has it now: the connection ends with this reason.
    void handleDisplayTakenByMonitor(const DeviceID& receiver, std::uint32_t displayID);
    static constexpr const char* kDisplayTakenByMonitorReason =
        "확장 화면을 보이던 출력 단자에 모니터가 연결되어 모니터에 단자를 넘기고 연결을 "
        "종료했습니다.";

    // Host stop: cancels every stream task, forgets every stream (the
    // known-good settings and fallbacks too) and collects the sessions;
    // awaitStop() then stops them together and calls `done` once all have
    // stopped, or after kStopBound.
    void stop();
    void awaitStop(std::function<void()> done);

    // For the model and tests.
    std::shared_ptr<VideoStreamSession> session(const DeviceID& receiver) const;
    // The receivers that have a stream session, in id order.
    std::vector<DeviceID> streamingReceivers() const;
    std::optional<KnownGoodStreamSettings> knownGoodSettings(const DeviceID& receiver) const;
    std::optional<KnownGoodStreamSettings> settingRollback(const DeviceID& receiver) const;
    std::optional<DisplayMode> selectedDisplayMode(const DeviceID& receiver) const;
    std::optional<AppliedCaptureTuning> appliedCaptureTuning(const DeviceID& receiver) const;
    std::optional<AdaptiveStreamController> adaptiveController(const DeviceID& receiver) const;
    bool isCaptureTuningDisabled(const DeviceID& receiver) const;
    bool isVideoActivated(const DeviceID& receiver) const;
    bool isStarting(const DeviceID& receiver) const;
    bool hasPendingCaptureRefresh() const;
    bool isBusy() const;
    // While a presentation switch moves the capture, no automatic tuning
    // may restart it: pausing cancels the running tuning too.
    void setCaptureTuningPaused(const DeviceID& receiver, bool paused);
    // A start, reconfiguration or cleanup of the receiver's stream runs.
    bool hasStreamWork(const DeviceID& receiver) const;
    // Some stream starts, is reconfigured or cleaned up, or a capture
    // refresh waits: no receiver may drive the computer meanwhile.
    bool blocksRemoteInput() const;
    // Some stream starts, is reconfigured or cleaned up.
    bool hasStreamWork() const;

private:
    // Implements the parts' delegates over their sibling parts.
    struct Links;

    VideoStreamController(Services services, HostStatePublisher& publisher, Delegate& delegate);

    // Whether any part holds an entry for the receiver since the host's last
    // stop.
    bool hasStreamRecord(const DeviceID& receiver) const;

    Services services_;
    std::unique_ptr<VideoStreamContext> context_;
    std::unique_ptr<Links> links_;
    std::unique_ptr<VideoStreamSettings> settings_;
    std::unique_ptr<VideoStreamFirstFrame> firstFrame_;
    std::unique_ptr<VideoStreamAdaptation> adaptation_;
    std::unique_ptr<VideoStreamStart> start_;
    std::unique_ptr<VideoStreamTeardown> teardown_;
    std::unique_ptr<VideoStreamCaptureRefresh> captureRefresh_;
    // Sessions collected by stop() for awaitStop().
    std::vector<std::shared_ptr<VideoStreamSession>> stopping_;
};

}  // namespace quorvel
