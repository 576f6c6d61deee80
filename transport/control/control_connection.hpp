#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/crypto/ordered_session_cipher.hpp"
#include "core/crypto/symmetric_key.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/deadline_timer.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/failure.hpp"
#include "transport/control/control_connection_error.hpp"
#include "transport/control/control_connection_state.hpp"
#include "transport/control/control_connection_timeouts.hpp"
#include "transport/control/control_endpoint.hpp"
#include "transport/control/control_frame_reader.hpp"
#include "transport/control/control_outbound_message_buffer.hpp"
#include "transport/control/control_payload_codec.hpp"
#include "transport/control/control_stream.hpp"
#include "transport/paths/link_kind.hpp"

namespace spdlog {
class logger;
}

namespace quorvel {

class IoRuntime;
class SerialQueue;

// The one control channel between the host and a receiver, over one ordered
// byte stream. Frames are a 4-byte big-endian length, a flag byte (0 clear,
// 1 sealed) and a body; bodies travel clear during the pairing handshake and
// as sealed records once the pairing session has switched the connection.
// Every phase is guarded by a timer; messages wait in a bounded buffer that
// coalesces pointer motion and at most one frame is written at a time. Once
// sealed, the connection sends heartbeats and measures the round trip.
//
// Threads: everything happens on `queue` (a SerialQueue labelled
// "app.quorvel.control.<uuid>" in the host, or a test's manual runner). The
// public operations may be called from any thread; they hop onto the queue
// holding the connection weakly, except the graceful close, which keeps it
// alive until its hop has run. The callbacks are set before `start()` and are
// called on the queue, one at a time, in the order of the events.
//
// A clear frame is handed to `onMessage` and the next frame is not read until
// the owner calls `resumeReading()`: so the owner's handling of a handshake
// message, including a sealing switch it triggers, is complete before the
// following frame is parsed. Sealed frames are read back to back.
class ControlConnection : public std::enable_shared_from_this<ControlConnection> {
public:
    struct Options {
        bool streamAlreadyStarted = false;
        bool requiresLocalNetworkEndpoint = false;
        ControlConnectionTimeouts timeouts = ControlConnectionTimeouts::host();
        // The control-path log ("app.quorvel.transport", category
        // "control-path") that the composition root makes once for the
        // process; absent: nothing is logged.
        std::shared_ptr<spdlog::logger> pathLog;
        // The interface the stream's path leaves through while it has one,
        // as whoever made the stream knows it (any thread); absent: the
        // connection never knows its path (a USB tunnel, a socket pair).
        std::function<std::optional<NetworkInterface>()> currentInterface = nullptr;
    };

    static constexpr std::uint32_t kMaximumClearFrameLength = 16'384;
    static constexpr std::uint32_t kMaximumSealedFrameLength = 1'048'576;

    // "app.quorvel.control." followed by a fresh upper-case UUID.
    static std::string makeQueueLabel();

    [[nodiscard]] static std::shared_ptr<ControlConnection> make(
        std::shared_ptr<TaskRunner> queue, std::shared_ptr<ControlStream> stream, Options options);
    // TCP to a host and port, on a queue of its own on the runtime that keeps
    // to the thread that posts to it (SerialQueueTurns::postingThread).
    static std::shared_ptr<ControlConnection> connectTcp(IoRuntime& runtime, std::string host,
                                                         std::uint16_t port, Options options);
    // A stream that its creator has already connected (an accepted socket, a
    // socket pair, a USB tunnel), on such a queue of its own.
    static std::shared_ptr<ControlConnection> wrap(IoRuntime& runtime,
                                                   std::shared_ptr<ControlStream> stream,
                                                   Options options);

    ControlConnection(std::shared_ptr<TaskRunner> queue, std::shared_ptr<ControlStream> stream,
                      Options options);
    ControlConnection(const ControlConnection&) = delete;
    ControlConnection& operator=(const ControlConnection&) = delete;

    std::function<void(ControlConnectionState)> onStateChange;
    std::function<void(ControlMessage)> onMessage;
    // What ended the connection: one of its own errors, the channel
    // cipher's, the codec's, or the stream's, built where it arose.
    std::function<void(Failure)> onError;
    std::function<void(double milliseconds)> onRoundTripMeasurement;

    void start();
    void send(ControlMessage message);
    // The message in its JSON form even where a relative pointer move would
    // travel as the compact packet: a receiver's test tools send motion the
    // packet cannot carry this way.
    void sendAsJson(ControlMessage message);
    void sendFinalMessage(ControlMessage message, double closeAfterSeconds);
    void cancel();
    // The sealing switch. `clearMessagesFirst` are queued clear in the same
    // step, just before the switch, so that nothing the peer sends after
    // reading them can be parsed before the switch. The completion is never
    // called on a connection that has ended.
    void activateEncryption(SymmetricKey sendKey, SymmetricKey receiveKey,
                            std::uint32_t sendNoncePrefix, std::uint32_t receiveNoncePrefix,
                            std::function<void()> completion,
                            std::vector<ControlMessage> clearMessagesFirst = {});
    // Reads the next frame after a clear one was handed over.
    void resumeReading();
    void outboundQueueSnapshot(std::function<void(ControlOutboundQueueSnapshot)> callback);

    // Any thread.
    std::optional<ControlEndpoint> remoteEndpoint() const { return stream_->remoteEndpoint(); }
    // The interface of the path in use; none while there is no usable path.
    std::optional<NetworkInterface> currentInterface() const {
        return options_.currentInterface ? options_.currentInterface() : std::nullopt;
    }
    // The kind of link of that path; none while there is no usable path.
    std::optional<LinkKind> currentLinkKind() const {
        auto interface = currentInterface();
        if (!interface) return std::nullopt;
        return linkKindFor(*interface);
    }
    TaskRunner& queue() const { return *queue_; }

private:
    // The queue-side halves of the public operations.
    void startOnQueue();
    void closeGracefully(ControlMessage message, double closeAfterSeconds);
    void cancelOnQueue();
    void switchToSealed(const SymmetricKey& sendKey, const SymmetricKey& receiveKey,
                        std::uint32_t sendNoncePrefix, std::uint32_t receiveNoncePrefix,
                        const std::function<void()>& completion,
                        std::vector<ControlMessage> clearMessagesFirst);
    void resumeReadingOnQueue();

    void handleStreamState(ControlStreamState state, std::error_code error);
    void handleWaiting(std::error_code error);
    void handleReady();
    // Takes every complete frame out of the read buffer, then reads again
    // unless the reader is paused or the connection has ended.
    void readFrames();
    void requestRead();
    // Hands the stream the completions of every read and write, once.
    void installStandingCompletions();
    // A stream completion that runs `method` on the queue, holding the
    // connection weakly and `keepAlive` (the memory the stream works in)
    // until it has run: directly when the stream completes on the queue,
    // else through a hop.
    template <class... Args>
    std::function<void(Args...)> onQueue(void (ControlConnection::*method)(Args...),
                                         std::shared_ptr<const void> keepAlive);
    void handleRead(std::size_t count, bool endOfStream, std::error_code error);
    // False when the frame ended the connection.
    bool handleFrame(std::uint8_t flag, ByteView body);
    [[nodiscard]] std::optional<ControlMessage> decodeBody(std::uint8_t flag, ByteView payload);
    void dispatch(ControlMessage message, bool sealed);
    void postOutbound(ControlMessage message, bool allowsCompactMotion);
    void enqueueOutbound(ControlMessage message, bool allowsCompactMotion = true);
    // Writes every frame that waits, in one write.
    void pumpOutbound();
    // Appends the frame of an item to `out`, or gives the failure that ends
    // the connection (and leaves `out` as it was).
    [[nodiscard]] std::optional<Failure> encodeFrame(const ControlOutboundItem& item, Bytes& out);
    void handleSendCompletion(std::error_code error);
    void sendHeartbeat();
    void scheduleHeartbeat();
    void arm(TaskHandle& timer, std::optional<double> seconds, ControlConnectionErrorCase expiry);
    void armDeadline(std::optional<DeadlineTimer>& timer, std::optional<double> seconds,
                     ControlConnectionErrorCase expiry);
    void disarm(std::optional<DeadlineTimer>& timer);
    void armFrameReadTimeout();
    void armEstablishedReadTimeout();
    void handleTimeout(ControlConnectionErrorCase error);
    void cancelTimers();
    void terminate();
    void fail(Failure failure);
    void fail(ControlConnectionErrorCase error);
    void finishGracefulClose();

    const std::shared_ptr<TaskRunner> queue_;
    const std::shared_ptr<ControlStream> stream_;
    const Options options_;
    const ControlPayloadCodec payloadCodec_{};
    // The stream's handlers run on `queue` itself: no hop needed.
    const bool streamCompletesOnQueue_;
    // `queue` when it is a serial queue of the runtime, which takes a
    // message's hop without a std::function around it; else null.
    SerialQueue* const serialQueue_;

    // Queue only.
    std::optional<OrderedSessionCipher> sendCipher_;
    std::optional<OrderedSessionCipher> receiveCipher_;
    // Reused for every opened record.
    Bytes plaintext_;
    bool requiresEncryptedFrames_ = false;
    bool hasStarted_ = false;
    bool isTerminal_ = false;
    bool isClosing_ = false;
    bool readingPaused_ = false;
    bool readerStarted_ = false;
    bool isReadPending_ = false;
    bool standingCompletionsInstalled_ = false;
    // Shared with the pending read, whose bytes land in its memory.
    const std::shared_ptr<ControlFrameReader> reader_ = std::make_shared<ControlFrameReader>();
    TaskHandle connectionReadyTimeout_;
    TaskHandle handshakeTimeout_;
    // Re-armed for every frame: deadlines that move, not a task per frame.
    std::optional<DeadlineTimer> frameReadTimeout_;
    std::optional<DeadlineTimer> establishedReadTimeout_;
    TaskHandle heartbeatTick_;
    TaskHandle gracefulCloseDeadline_;
    std::uint64_t heartbeatSequence_ = 0;
    std::map<std::uint64_t, std::uint64_t> pendingHeartbeats_;
    ControlOutboundMessageBuffer outboundBuffer_;
    bool isOutboundSendInFlight_ = false;
    // The frames of the write in flight; shared with it, whose bytes they are.
    const std::shared_ptr<Bytes> outboundFrames_ = std::make_shared<Bytes>();
};

// Whether the far end of a control stream lies on the local network, by the
// one policy of the transport (LocalNetworkEndpointPolicy): private, link-local
// and loopback addresses, "localhost" and ".local" names, services of the
// "local" domain. Unix sockets, URLs and opaque ends are not local.
bool isLocalControlEndpoint(const std::optional<ControlEndpoint>& endpoint);

}  // namespace quorvel
