/*
 * Connects the app's video interfaces to the transport layer. The session factory marks a fresh
 * capture as live, builds a HostStreamSession on it and returns it behind an adapter. The adapter
 * sends blocking calls to a worker and turns their exceptions into failures, while quick calls go
 * straight to the session on the caller's thread. Completions given to run() or stop() therefore
 * arrive on the worker's thread, and a caller has to post back to its own. The sender factory
 * builds UDP and USB tunnel senders.
 */
#include "app/model/video/host_video_stream_platform.hpp"

#include "core/runtime/blocking_worker.hpp"
#include "transport/runtime/serial_queue.hpp"
#include "transport/video/framed_video_connection.hpp"
#include "transport/video/framed_video_sender.hpp"
#include "transport/video/udp_video_datagram_sink.hpp"
#include "transport/video/video_datagram_sender.hpp"

namespace quorvel {

namespace {

// Counts a session among its factory's live ones while it lasts.
class LiveSessionMark {
public:
    // Shares ownership of the counter, so a session that outlives its factory can still count
    // itself out.
    explicit LiveSessionMark(std::shared_ptr<std::atomic<int>> live) : live_(std::move(live)) {
        live_->fetch_add(1);
    }
    ~LiveSessionMark() { live_->fetch_sub(1); }
    // A copy would subtract one on destruction without ever having added one, so copying is ruled
    // out.
    LiveSessionMark(const LiveSessionMark&) = delete;
    LiveSessionMark& operator=(const LiveSessionMark&) = delete;

private:
    std::shared_ptr<std::atomic<int>> live_;
};

// The session's hold on its capture carries the mark. The capture is the last
// of the session's parts to go, so the count drops only once the session is
// gone, wherever that happens: after its owner let go, a worker's job or an
// encoder callback that still holds the session may end it on its own thread.
std::shared_ptr<DisplayCapturing> markedCapture(std::shared_ptr<DisplayCapturing> capture,
                                                std::shared_ptr<std::atomic<int>> live) {
    // Read before the deleter's capture moves the pointer away and leaves it empty.
    DisplayCapturing* const raw = capture.get();
    auto mark = std::make_shared<LiveSessionMark>(std::move(live));
    // The new pointer refers to the same capture but has its own reference count. Its deleter
    // deletes nothing directly: it holds the original reference and the mark, and lets go of both
    // when the last copy of the new pointer is gone.
    return std::shared_ptr<DisplayCapturing>(
        raw, [capture = std::move(capture), mark = std::move(mark)](DisplayCapturing*) mutable {
            // The capture goes first, so the count does not drop while this reference still keeps
            // it.
            capture.reset();
            mark.reset();
        });
}

class HostVideoStreamSession final : public VideoStreamSession {
public:
    explicit HostVideoStreamSession(std::shared_ptr<HostStreamSession> session)
        : owned_(std::move(session)), session_(*owned_) {}
    // Only invalidates, which does not block on the worker; an orderly end needs stop() first.
    // Jobs already posted keep the session through their own reference.
    ~HostVideoStreamSession() override { session_.invalidate(); }

    void start(Done done) override {
        // The session reports through this object's handler, set by now.
        session_.onError = onError;
        run([session = owned_] { session->start(); }, std::move(done));
    }
    // Invalidates at once on the caller's thread, so the session is told of its end even while an
    // earlier job still runs. The blocking stop then queues behind the jobs posted before it, and
    // `done` follows it on the worker's thread.
    void stop(std::function<void()> done) override {
        session_.invalidate();
        worker_->post([session = owned_, done = std::move(done)] {
            session->stop();
            if (done) done();
        });
    }
    void invalidate() override { session_.invalidate(); }
    EncoderLoad takeEncoderLoad() override { return session_.takeEncoderLoad(); }
    void requestKeyFrame() override { session_.requestKeyFrame(); }
    void updateBitrate(std::int64_t bitsPerSecond) override {
        session_.updateBitrate(bitsPerSecond);
    }
    void updateCaptureTuning(int framesPerSecond, double scale, Done done) override {
        run([session = owned_, framesPerSecond,
             scale] { session->updateCaptureTuning(framesPerSecond, scale); },
            std::move(done));
    }
    void updateCapturedCursorVisibility(bool visible, Done done) override {
        run([session = owned_, visible] { session->updateCapturedCursorVisibility(visible); },
            std::move(done));
    }
    void switchCaptureDisplay(std::uint32_t displayID, Done done) override {
        run([session = owned_, displayID] { session->switchCaptureDisplay(displayID); },
            std::move(done));
    }
    // Bypasses the worker: the session hands back the handle itself, so the caller can cancel the
    // refresh.
    TaskHandle refreshCaptureAfterDisplayTopologyChange(Done done) override {
        return session_.refreshCaptureAfterDisplayTopologyChange(std::move(done));
    }
    std::uint32_t currentCaptureDisplayID() const override {
        return session_.currentCaptureDisplayID();
    }

private:
    // Runs blocking work on the worker and reports how it ended: an empty optional on success,
    // otherwise the caught exception as a Failure. The catch takes any exception, so none leaves
    // the job and `done` is still called.
    void run(std::function<void()> work, Done done) {
        worker_->post([work = std::move(work), done = std::move(done)] {
            std::optional<Failure> failure;
            try {
                work();
            } catch (...) {
                failure = videoStreamFailureOf(std::current_exception());
            }
            if (done) done(std::move(failure));
        });
    }

    // Every job holds the session too, so a stop finishes after its owner let go.
    const std::shared_ptr<HostStreamSession> owned_;
    // Bound to *owned_ in the constructor. Members are initialised in declaration order, so owned_
    // has to stay above this line.
    HostStreamSession& session_;
    const std::shared_ptr<BlockingWorker> worker_ = std::make_shared<BlockingWorker>();
};

}  // namespace

HostVideoStreamSessionFactory::HostVideoStreamSessionFactory(
    CaptureMaker makeCapture, HostStreamSession::EncoderFactory makeEncoder,
    std::shared_ptr<TaskRunner> timers, EncoderKindReader hevcEncoderKind)
    : makeCapture_(std::move(makeCapture)),
      makeEncoder_(std::move(makeEncoder)),
      timers_(std::move(timers)),
      hevcEncoderKind_(std::move(hevcEncoderKind)) {}

VideoEncoderKind HostVideoStreamSessionFactory::hevcEncoderKind() {
    return hevcEncoderKind_ ? hevcEncoderKind_() : VideoEncoderKind::hardware;
}

std::shared_ptr<VideoStreamSession> HostVideoStreamSessionFactory::make(
    VideoStreamSessionRequest request) {
    // The capture is made anew for each session, while the encoder factory and the timers are
    // copied from this factory and shared. The mark already counts here; if creating the session
    // throws, unwinding releases the parts and the count goes back down.
    HostStreamSession::Parts parts{markedCapture(makeCapture_(), liveSessions_), makeEncoder_,
                                   request.sender, timers_};
    auto session = HostStreamSession::create(
        request.receiver, {request.displayID, request.mode}, std::move(parts), request.videoKey,
        request.videoSessionToken, request.streamID, request.frameSequenceSource,
        request.targetBitrate, request.codec, request.useHDR);
    return std::make_shared<HostVideoStreamSession>(std::move(session));
}

std::shared_ptr<VideoPacketSending> HostVideoSenderFactory::makeDatagramSender(
    const std::string& host, std::uint16_t port, ConnectionPolicy policy,
    const std::optional<NetworkInterface>& requiredInterface, std::int64_t targetBitrate) {
    // The sink carries the address and the connection policy; the sender on top gets its own queue
    // and the target bitrate.
    auto sink = UdpVideoDatagramSink::create(runtime_.context(), host, port,
                                             TransportParameters::udp(policy, requiredInterface));
    return VideoDatagramSender::create(runtime_.makeQueue("app.quorvel.video.sender"),
                                       std::move(sink), targetBitrate);
}

std::shared_ptr<VideoPacketSending> HostVideoSenderFactory::makeTunnelSender(
    USBMuxTunnel tunnel, std::int64_t targetBitrate) {
    // Takes over the tunnel by move, so the connection built from it is what uses the tunnel from
    // here on.
    return FramedVideoSender::create(runtime_.makeQueue("app.quorvel.video.usb.sender"),
                                     makeSocketFramedVideoConnection(std::move(tunnel)), true,
                                     targetBitrate);
}

}  // namespace quorvel
