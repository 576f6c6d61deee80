#include "app/model/video/host_video_stream_platform.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "transport/runtime/serial_queue.hpp"
#include "transport/video/framed_video_connection.hpp"
#include "transport/video/framed_video_sender.hpp"
#include "transport/video/udp_video_datagram_sink.hpp"
#include "transport/video/video_datagram_sender.hpp"

namespace quorvel {

namespace {

// One thread that runs blocking work in order. Work that is still queued
// when it is destroyed runs first. Every job holds its worker, so the last
// owner to let go is a job that has finished, on the worker's own thread
// (which then ends by itself), or an owner that finds the worker idle: no
// caller, the main actor least of all, ever waits for a job to end.
class BlockingWorker : public std::enable_shared_from_this<BlockingWorker> {
public:
    BlockingWorker() : thread_([state = state_] { run(state); }) {}
    ~BlockingWorker() {
        {
            std::lock_guard guard(state_->lock);
            state_->stopping = true;
        }
        state_->wake.notify_one();
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    BlockingWorker(const BlockingWorker&) = delete;
    BlockingWorker& operator=(const BlockingWorker&) = delete;

    void post(std::function<void()> work) {
        {
            std::lock_guard guard(state_->lock);
            state_->work.push_back([self = shared_from_this(), work = std::move(work)] { work(); });
        }
        state_->wake.notify_one();
    }

private:
    // Shared with the thread, which may outlive the worker by the last
    // moments of its loop.
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        std::deque<std::function<void()>> work;
        bool stopping = false;
    };

    static void run(const std::shared_ptr<State>& state) {
        std::unique_lock guard(state->lock);
        for (;;) {
            state->wake.wait(guard, [&] { return state->stopping || !state->work.empty(); });
            if (state->work.empty()) return;
            auto next = std::move(state->work.front());
            state->work.pop_front();
            guard.unlock();
            next();
            // Released before the lock is taken again: the job may hold the
            // worker's last reference, whose destruction takes the lock.
            next = nullptr;
            guard.lock();
        }
    }

    const std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

class HostVideoStreamSession final : public VideoStreamSession {
public:
    explicit HostVideoStreamSession(std::shared_ptr<HostStreamSession> session)
        : session_(std::move(session)) {}
    ~HostVideoStreamSession() override { session_->invalidate(); }

    void start(Done done) override {
        // The session reports through this object's handler, set by now.
        session_->onError = onError;
        run([session = session_] { session->start(); }, std::move(done));
    }
    void stop(std::function<void()> done) override {
        session_->invalidate();
        worker_->post([session = session_, done = std::move(done)] {
            session->stop();
            if (done) done();
        });
    }
    void invalidate() override { session_->invalidate(); }
    EncoderLoad takeEncoderLoad() override { return session_->takeEncoderLoad(); }
    void requestKeyFrame() override { session_->requestKeyFrame(); }
    void updateBitrate(std::int64_t bitsPerSecond) override {
        session_->updateBitrate(bitsPerSecond);
    }
    void updateCaptureTuning(int framesPerSecond, double scale, Done done) override {
        run([session = session_, framesPerSecond,
             scale] { session->updateCaptureTuning(framesPerSecond, scale); },
            std::move(done));
    }
    void updateCapturedCursorVisibility(bool visible, Done done) override {
        run([session = session_, visible] { session->updateCapturedCursorVisibility(visible); },
            std::move(done));
    }
    void switchCaptureDisplay(std::uint32_t displayID, Done done) override {
        run([session = session_, displayID] { session->switchCaptureDisplay(displayID); },
            std::move(done));
    }
    TaskHandle refreshCaptureAfterDisplayTopologyChange(Done done) override {
        return session_->refreshCaptureAfterDisplayTopologyChange(std::move(done));
    }
    std::uint32_t currentCaptureDisplayID() const override {
        return session_->currentCaptureDisplayID();
    }

private:
    void run(std::function<void()> work, Done done) {
        worker_->post([work = std::move(work), done = std::move(done)] {
            std::exception_ptr error;
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            if (done) done(error);
        });
    }

    const std::shared_ptr<HostStreamSession> session_;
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
    HostStreamSession::Parts parts{makeCapture_(), makeEncoder_, request.sender, timers_};
    auto session = HostStreamSession::create(
        request.receiver, {request.displayID, request.mode}, std::move(parts), request.videoKey,
        request.videoSessionToken, request.streamID, request.frameSequenceSource,
        request.targetBitrate, request.codec, request.useHDR);
    return std::make_shared<HostVideoStreamSession>(std::move(session));
}

std::shared_ptr<VideoPacketSending> HostVideoSenderFactory::makeDatagramSender(
    const std::string& host, std::uint16_t port, ConnectionPolicy policy,
    const std::optional<NetworkInterface>& requiredInterface, std::int64_t targetBitrate) {
    auto sink = UdpVideoDatagramSink::create(runtime_.context(), host, port,
                                             TransportParameters::udp(policy, requiredInterface));
    return VideoDatagramSender::create(runtime_.makeQueue("app.quorvel.video.sender"),
                                       std::move(sink), targetBitrate);
}

std::shared_ptr<VideoPacketSending> HostVideoSenderFactory::makeTunnelSender(
    USBMuxTunnel tunnel, std::int64_t targetBitrate) {
    return FramedVideoSender::create(runtime_.makeQueue("app.quorvel.video.usb.sender"),
                                     makeSocketFramedVideoConnection(std::move(tunnel)), true,
                                     targetBitrate);
}

}  // namespace quorvel
