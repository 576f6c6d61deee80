/*
 * Runs a framed control channel over a stream, with its working state kept on one queue to which
 * the public calls post themselves. Starting arms the time limits, and a ready stream sets off the
 * read loop, which cuts bytes into frames, decodes them and hands messages to the owner; outgoing
 * messages are buffered and written in batches, one write at a time. The channel begins with clear
 * frames, pausing after each until resumeReading, and moves to sealed frames when
 * activateEncryption brings the keys. Failures, timeouts and closes lead to a terminal state in
 * which nothing more is read or sent.
 */
#include "transport/control/control_connection.hpp"

#include <asio/error.hpp>
#include <cerrno>
#include <cmath>
#include <limits>

#include "core/crypto/encrypted_envelope.hpp"
#include "core/runtime/bind_weak.hpp"
#include "core/support/big_endian.hpp"
#include "core/support/json_coding_error.hpp"
#include "core/support/uuid.hpp"
#include "transport/control/control_failure.hpp"
#include "transport/control/control_message_cases.hpp"
#include "transport/control/control_path_log.hpp"
#include "transport/control/socket_control_stream.hpp"
#include "transport/paths/local_network_endpoint_policy.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {

namespace {

constexpr std::size_t kFrameHeaderByteCount = ControlFrameReader::kHeaderByteCount;
constexpr std::uint8_t kClearFlag = 0;
constexpr std::uint8_t kSealedFlag = 1;
// A longer round trip than this is dropped, not reported.
constexpr double kMaximumRoundTripMilliseconds = 60'000;
// Pings that still wait for their pong; a pong whose ping was pushed out gives no measurement.
constexpr std::size_t kRememberedHeartbeats = 4;
// Time between the completion of the last write and the cancelling of the stream in a graceful
// close.
constexpr auto kDrainDelay = std::chrono::milliseconds(100);
// Stands in for a closing time that is zero, negative or not finite.
constexpr double kDefaultGraceSeconds = 0.5;
// A batch stops growing past this; the rest waits for the next write.
constexpr std::size_t kMaximumBatchedBytes = 256 * 1024;

const char* errorCategoryWord(std::error_code error) {
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        return "posix";
    }
    if (error.category() == asio::error::get_netdb_category() ||
        error.category() == asio::error::get_addrinfo_category()) {
        return "dns";
    }
    return "unknown";
}

// The category is checked with the value, because the same number in another category is a
// different error.
bool isLocalNetworkDenial(std::error_code error) {
    return (error.category() == std::generic_category() ||
            error.category() == std::system_category()) &&
           error.value() == EPERM;
}

// The far end in the words of the endpoint policy; a URL or an opaque end
// has no counterpart there and is not local.
std::optional<NetworkEndpoint> networkEndpointOf(const ControlEndpoint& endpoint) {
    // One overload for each kind of endpoint: a new kind needs its own here, or std::visit no
    // longer compiles.
    struct {
        std::optional<NetworkEndpoint> operator()(const ControlEndpoint::HostPort& e) const {
            return NetworkEndpoint{HostPortEndpoint{e.host, e.port}};
        }
        std::optional<NetworkEndpoint> operator()(const ControlEndpoint::Service& e) const {
            return NetworkEndpoint{ServiceEndpoint{e.name, e.type, e.domain, std::nullopt}};
        }
        std::optional<NetworkEndpoint> operator()(const ControlEndpoint::UnixPath& e) const {
            return NetworkEndpoint{UnixSocketEndpoint{e.path}};
        }
        std::optional<NetworkEndpoint> operator()(const ControlEndpoint::Url&) const {
            return std::nullopt;
        }
        std::optional<NetworkEndpoint> operator()(const ControlEndpoint::Opaque&) const {
            return std::nullopt;
        }
    } visitor;
    return std::visit(visitor, endpoint.value);
}

}  // namespace

// A missing endpoint counts as not local, so a connection that requires a local far end also
// refuses a stream that cannot name its far end.
bool isLocalControlEndpoint(const std::optional<ControlEndpoint>& endpoint) {
    return endpoint && LocalNetworkEndpointPolicy::isLocalEndpoint(networkEndpointOf(*endpoint));
}

std::string ControlConnection::makeQueueLabel() {
    return "app.quorvel.control." + Uuid::random().uuidString();
}

std::shared_ptr<ControlConnection> ControlConnection::make(std::shared_ptr<TaskRunner> queue,
                                                           std::shared_ptr<ControlStream> stream,
                                                           Options options) {
    return std::make_shared<ControlConnection>(std::move(queue), std::move(stream),
                                               std::move(options));
}

std::shared_ptr<ControlConnection> ControlConnection::connectTcp(IoRuntime& runtime,
                                                                 std::string host,
                                                                 std::uint16_t port,
                                                                 Options options) {
    // Replaces whatever the caller set, since startOnQueue has to start this stream itself.
    options.streamAlreadyStarted = false;
    return make(runtime.makeQueue(makeQueueLabel(), SerialQueueTurns::postingThread),
                makeTcpControlStream(runtime.context(), std::move(host), port), std::move(options));
}

std::shared_ptr<ControlConnection> ControlConnection::wrap(IoRuntime& runtime,
                                                           std::shared_ptr<ControlStream> stream,
                                                           Options options) {
    // The caller's stream is taken as running: startOnQueue goes straight to handleReady, without
    // starting it or arming the ready limit.
    options.streamAlreadyStarted = true;
    return make(runtime.makeQueue(makeQueueLabel(), SerialQueueTurns::postingThread),
                std::move(stream), std::move(options));
}

// Neither the queue nor the stream may be null, as both are dereferenced here. The stream is asked
// once whether it completes on the queue, and onQueue relies on that answer for its callbacks.
ControlConnection::ControlConnection(std::shared_ptr<TaskRunner> queue,
                                     std::shared_ptr<ControlStream> stream, Options options)
    : queue_(std::move(queue)),
      stream_(std::move(stream)),
      options_(std::move(options)),
      streamCompletesOnQueue_(stream_->completeOn(*queue_)),
      serialQueue_(dynamic_cast<SerialQueue*>(queue_.get())) {}

// Turns a method into a stream callback that runs on the queue: through a post when the stream
// completes elsewhere, by a direct call when it already completes there. The connection is held
// weakly, so a late completion does nothing once it is gone. keepAlive is held strongly, because
// the stream may still be using the read or write buffer after the connection that owned it has
// been destroyed.
template <class... Args>
std::function<void(Args...)> ControlConnection::onQueue(void (ControlConnection::*method)(Args...),
                                                        std::shared_ptr<const void> keepAlive) {
    if (!streamCompletesOnQueue_) {
        return [keepAlive = std::move(keepAlive),
                completion = bindWeak(queue_, weak_from_this(), method)](Args... args) {
            completion(args...);
        };
    }
    // Already on the queue: no hop.
    return [keepAlive = std::move(keepAlive), weak = weak_from_this(), method](Args... args) {
        if (auto self = weak.lock()) ((*self).*method)(args...);
    };
}

// --- public operations -------------------------------------------------------

void ControlConnection::start() {
    // Weak: the owner has to keep the connection alive, or the posted start does nothing.
    queue_->post(bindWeak(weak_from_this(), &ControlConnection::startOnQueue));
}

void ControlConnection::send(ControlMessage message) {
    postOutbound(std::move(message), true);
}

// Clears the flag that lets encodeFrame use compact motion, so the message keeps the other form on
// a sealed channel too.
void ControlConnection::sendAsJson(ControlMessage message) {
    postOutbound(std::move(message), false);
}

// The message is moved into the task and reaches the buffer only on the queue. A SerialQueue takes
// the task through its own postTask, any other runner through post. If the connection is gone by
// then, the message is dropped.
void ControlConnection::postOutbound(ControlMessage message, bool allowsCompactMotion) {
    auto task = [weak = weak_from_this(), message = std::move(message),
                 allowsCompactMotion]() mutable {
        if (auto self = weak.lock()) self->enqueueOutbound(std::move(message), allowsCompactMotion);
    };
    if (serialQueue_ != nullptr) {
        serialQueue_->postTask(std::move(task));
    } else {
        queue_->post(std::move(task));
    }
}

void ControlConnection::sendFinalMessage(ControlMessage message, double closeAfterSeconds) {
    // Strong: a goodbye issued just before the owner lets go still leaves.
    queue_->post(
        [self = shared_from_this(), message = std::move(message), closeAfterSeconds]() mutable {
            self->closeGracefully(std::move(message), closeAfterSeconds);
        });
}

void ControlConnection::cancel() {
    queue_->post(bindWeak(weak_from_this(), &ControlConnection::cancelOnQueue));
}

// The keys are copied into the task, and the switch takes place when the queue runs it. Whether a
// message travels clear or sealed depends on whether it is enqueued before or after that moment,
// not on when send was called.
void ControlConnection::activateEncryption(SymmetricKey sendKey, SymmetricKey receiveKey,
                                           std::uint32_t sendNoncePrefix,
                                           std::uint32_t receiveNoncePrefix,
                                           std::function<void()> completion,
                                           std::vector<ControlMessage> clearMessagesFirst) {
    queue_->post([weak = weak_from_this(), sendKey, receiveKey, sendNoncePrefix, receiveNoncePrefix,
                  completion = std::move(completion),
                  clearMessagesFirst = std::move(clearMessagesFirst)]() mutable {
        if (auto self = weak.lock()) {
            self->switchToSealed(sendKey, receiveKey, sendNoncePrefix, receiveNoncePrefix,
                                 std::move(completion), std::move(clearMessagesFirst));
        }
    });
}

void ControlConnection::resumeReading() {
    queue_->post(bindWeak(weak_from_this(), &ControlConnection::resumeReadingOnQueue));
}

// The callback runs on the queue, and is not called at all when the connection has gone before its
// turn.
void ControlConnection::outboundQueueSnapshot(
    std::function<void(ControlOutboundQueueSnapshot)> callback) {
    queue_->post([weak = weak_from_this(), callback = std::move(callback)] {
        if (auto self = weak.lock()) callback(self->outboundBuffer_.snapshot());
    });
}

// --- queue-side operations -----------------------------------------------------

void ControlConnection::closeGracefully(ControlMessage message, double closeAfterSeconds) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (isTerminal_ || isClosing_) return;
    // From here enqueueOutbound refuses messages, which is why the final one goes into the buffer
    // directly below. Heartbeats stop and waiting continuous motion is dropped, so that less
    // stands before the goodbye.
    isClosing_ = true;
    heartbeatTick_.cancel();
    pendingHeartbeats_.clear();
    outboundBuffer_.removeContinuousMotion();
    auto result =
        outboundBuffer_.enqueue(std::move(message), sendCipher_.has_value(), queue_->now());
    if (result == ControlOutboundEnqueueResult::overflow) {
        fail(ControlConnectionErrorCase::outboundQueueOverflow);
        return;
    }
    // A closing time of 2 is kept as 2 seconds; 0, -1 or NaN become 0.5. Should armableDelay still
    // yield nothing, 500 ms are used, so that the deadline is armed in every case.
    double grace = std::isfinite(closeAfterSeconds) && closeAfterSeconds > 0 ? closeAfterSeconds
                                                                             : kDefaultGraceSeconds;
    auto delay = armableDelay(grace).value_or(std::chrono::milliseconds(500));
    // Ends the connection even if the write never completes. If the write completes first,
    // handleSendCompletion asks for the same close, and whichever call comes second finds
    // isClosing_ cleared and returns.
    gracefulCloseDeadline_ = queue_->postDelayed(
        delay, bindWeak(weak_from_this(), &ControlConnection::finishGracefulClose));
    pumpOutbound();
}

void ControlConnection::cancelOnQueue() {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    // Terminal before the stream is cancelled, so that the read and write completions the cancel
    // may bring return without reporting an error.
    terminate();
    stream_->cancel();
}

void ControlConnection::switchToSealed(const SymmetricKey& sendKey, const SymmetricKey& receiveKey,
                                       std::uint32_t sendNoncePrefix,
                                       std::uint32_t receiveNoncePrefix,
                                       const std::function<void()>& completion,
                                       std::vector<ControlMessage> clearMessagesFirst) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (isTerminal_) return;
    // No send key is set yet, so these are marked clear as they enter the buffer and keep that
    // mark even if they leave after the switch. An overflow here ends the connection, and then
    // neither the keys nor the completion are used.
    for (auto& message : clearMessagesFirst) {
        enqueueOutbound(std::move(message));
        if (isTerminal_) return;
    }
    sendCipher_.emplace(sendKey, sendNoncePrefix, 0);
    receiveCipher_.emplace(receiveKey, receiveNoncePrefix, 0);
    // Clear frames are refused from now on and the read loop measures against the sealed limit.
    // The handshake limit gives way to the idle limit and the heartbeat, both of which belong to
    // the sealed phase.
    requiresEncryptedFrames_ = true;
    handshakeTimeout_.cancel();
    armEstablishedReadTimeout();
    scheduleHeartbeat();
    // Runs on the queue with both ciphers in place, so what is enqueued from here on is sealed.
    // The switch does not wake a paused reader; that takes resumeReading.
    if (completion) completion();
}

void ControlConnection::resumeReadingOnQueue() {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    // Resuming a reader that is not paused does nothing, which keeps a second read loop from
    // starting. Otherwise the loop first takes the frames that are already buffered.
    if (isTerminal_ || !readingPaused_) return;
    readingPaused_ = false;
    readFrames();
}

// --- start and stream state ----------------------------------------------------

void ControlConnection::startOnQueue() {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (hasStarted_ || isTerminal_) return;
    hasStarted_ = true;
    // Installed before the stream starts, so that its first state is not missed.
    stream_->setStateHandler(
        bindWeak(queue_, weak_from_this(), &ControlConnection::handleStreamState));
    // Skipped when the keys were activated before the start. The limit counts from here, so
    // connecting uses up part of it, and reaching ready does not stop it: only the switch to
    // sealed frames or the end of the connection does.
    if (!requiresEncryptedFrames_) {
        arm(handshakeTimeout_, options_.timeouts.handshake,
            ControlConnectionErrorCase::handshakeTimedOut);
    }
    if (options_.streamAlreadyStarted) {
        handleReady();
    } else {
        // Covers everything the stream does until it is ready, such as resolving a name;
        // handleReady cancels it.
        arm(connectionReadyTimeout_, options_.timeouts.connectionReady,
            ControlConnectionErrorCase::connectionTimedOut);
        stream_->start();
    }
}

void ControlConnection::handleStreamState(ControlStreamState state, std::error_code error) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    auto report = [this](ControlConnectionState value) {
        if (onStateChange) onStateChange(std::move(value));
    };
    switch (state) {
        case ControlStreamState::setup:
            report(ControlConnectionState::setup());
            return;
        case ControlStreamState::preparing:
            report(ControlConnectionState::waiting());
            return;
        case ControlStreamState::waiting:
            handleWaiting(error);
            return;
        case ControlStreamState::ready:
            handleReady();
            return;
        case ControlStreamState::failed:
            // This path does not go through fail, so the owner hears of it through onStateChange
            // and not onError. Ending first means that the timers are off and the buffer is empty
            // when the owner is called.
            terminate();
            // The stream fails only while it connects (a refused port, no
            // route, a name that does not resolve): the person reads that the
            // receiver was not reached, in Korean; the system's words, English
            // on most machines, stay the detail.
            report(ControlConnectionState::failed(
                std::string(ControlConnectionError(ControlConnectionErrorCase::connectionTimedOut)
                                .description()),
                error ? error.message() : std::string("Unknown connection state")));
            return;
        case ControlStreamState::cancelled:
            terminate();
            report(ControlConnectionState::cancelled());
            return;
    }
    // Reached only by a value outside the cases above, since each of them returns.
    report(ControlConnectionState::failed("Unknown connection state"));
}

void ControlConnection::handleWaiting(std::error_code error) {
    // The two words are all this connection ever logs: no address, name,
    // port or error text.
    if (options_.pathLog) {
        logControlPathWaiting(*options_.pathLog, error ? errorCategoryWord(error) : "unknown");
    }
    // A denied permission ends the attempt at once instead of using up the ready limit. Other
    // errors leave the stream waiting, with that limit still running.
    if (error && isLocalNetworkDenial(error)) {
        fail(ControlConnectionErrorCase::localNetworkPermissionDenied);
        return;
    }
    if (onStateChange) onStateChange(ControlConnectionState::waiting());
}

void ControlConnection::handleReady() {
    if (isTerminal_) return;
    // The far end is checked before ready is reported and before the first read, so a refused peer
    // has none of its bytes handled.
    if (options_.requiresLocalNetworkEndpoint &&
        !isLocalControlEndpoint(stream_->remoteEndpoint())) {
        fail(ControlConnectionErrorCase::nonLocalNetworkEndpoint);
        return;
    }
    connectionReadyTimeout_.cancel();
    if (onStateChange) onStateChange(ControlConnectionState::ready());
    // A stream that is still connecting has nothing to read yet.
    if (!readerStarted_) {
        // Ready may be reported more than once, for instance by a stream that was already started;
        // only the first report sets off the read loop.
        readerStarted_ = true;
        readFrames();
    }
}

// --- reading ---------------------------------------------------------------------

void ControlConnection::readFrames() {
    // Handling a frame can pause the reader or end the connection, so both are checked again
    // before the next frame is taken. Frames that arrived together are worked off here without
    // another read.
    while (!isTerminal_ && !readingPaused_) {
        // A header read before the switch keeps the limit it was measured against.
        auto limit =
            requiresEncryptedFrames_ ? kMaximumSealedFrameLength : kMaximumClearFrameLength;
        auto next = reader_->next(limit);
        if (std::holds_alternative<ControlFrameReader::InvalidLength>(next)) {
            fail(ControlConnectionErrorCase::invalidFrameLength);
            return;
        }
        if (const auto* incomplete = std::get_if<ControlFrameReader::Incomplete>(&next)) {
            // Silence between frames is not a stalled frame; only a frame
            // that has begun to arrive is timed.
            if (incomplete->headerComplete || incomplete->heldBytes > 0) {
                // Armed again with the full delay after each read that leaves the frame
                // unfinished: the limit bounds the gap between reads, not the time of the whole
                // frame.
                armFrameReadTimeout();
            } else {
                disarm(frameReadTimeout_);
            }
            requestRead();
            return;
        }
        disarm(frameReadTimeout_);
        const auto& frame = std::get<ControlFrameReader::Frame>(next);
        // False means that decoding failed and the connection has already ended.
        if (!handleFrame(frame.flag, frame.body)) return;
    }
}

void ControlConnection::requestRead() {
    // One read at a time, because the stream writes straight into the reader's free space. A
    // resumed loop may find the earlier read still pending and then just waits for it.
    if (isReadPending_) return;
    isReadPending_ = true;
    installStandingCompletions();
    stream_->receiveIntoStanding(reader_->space());
}

void ControlConnection::installStandingCompletions() {
    if (standingCompletionsInstalled_) return;
    standingCompletionsInstalled_ = true;
    // Built once: the stream keeps them, with the memory each operation
    // works in, for every read and write of the connection.
    stream_->setStandingCompletions(
        onQueue(&ControlConnection::handleRead, reader_),
        onQueue(&ControlConnection::handleSendCompletion, outboundFrames_));
}

void ControlConnection::handleRead(std::size_t count, bool endOfStream, std::error_code error) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    // Cleared before anything else, because readFrames below may ask for the next read.
    isReadPending_ = false;
    if (isTerminal_) return;
    if (error) {
        disarm(frameReadTimeout_);
        fail(streamFailure(error));
        return;
    }
    reader_->commit(count);
    // Bytes that arrive together with the end of the stream are handled first; only an empty read
    // at the end closes the connection.
    if (count == 0 && endOfStream) {
        disarm(frameReadTimeout_);
        fail(ControlConnectionErrorCase::connectionClosed);
        return;
    }
    readFrames();
}

bool ControlConnection::handleFrame(std::uint8_t flag, ByteView body) {
    // The body is a view into the reader's memory, so it is decoded before consume gives that
    // memory back. The message is dispatched only afterwards, when the reader is ready for its
    // next frame.
    auto message = decodeBody(flag, body);
    reader_->consume();
    if (!message) return false;
    // The idle limit guards an established channel only: during the clear
    // handshake the handshake, frame-read and code-window limits apply, and a
    // user who takes a while to type or approve must not be cut off.
    if (requiresEncryptedFrames_) armEstablishedReadTimeout();
    dispatch(std::move(*message), flag == kSealedFlag);
    return true;
}

std::optional<ControlMessage> ControlConnection::decodeBody(std::uint8_t flag, ByteView payload) {
    const bool sealed = flag == kSealedFlag;
    // Three refusals: a clear frame after the switch, a sealed one before there is a receive key,
    // and a flag that is neither. A flag of 2, for example, is refused in both phases.
    if ((flag == kClearFlag && requiresEncryptedFrames_) || (sealed && !receiveCipher_) ||
        (flag != kClearFlag && !sealed)) {
        fail(ControlConnectionErrorCase::invalidEncryptionState);
        return std::nullopt;
    }
    if (sealed) {
        try {
            // Opening can fail through the returned error or through an exception, and both end
            // the connection. The plaintext goes into a member that is reused, so the payload view
            // holds only until the next sealed frame.
            if (auto error = receiveCipher_->openInto(payload, {}, plaintext_)) {
                fail(failureOf(SessionCryptoError(*error)));
                return std::nullopt;
            }
        } catch (const CryptoError& error) {
            fail(failureOf(error));
            return std::nullopt;
        }
        payload = plaintext_;
    }
    try {
        return payloadCodec_.decode(payload, sealed && requiresEncryptedFrames_);
    } catch (const JsonCodingError& error) {
        fail(failureOf(error));
    } catch (const MotionPacketFailure& error) {
        fail(Failure::of(error));
    } catch (const ControlConnectionError& error) {
        fail(Failure::of(error));
    } catch (const std::exception&) {
        // Whatever else a peer's bytes provoke ends the connection, never the host.
        fail(ControlConnectionErrorCase::protocolDecodeFailed);
    }
    return std::nullopt;
}

void ControlConnection::dispatch(ControlMessage message, bool sealed) {
    if (!sealed) {
        // Hold the reader until the owner has handled this handshake frame.
        readingPaused_ = true;
        if (onMessage) onMessage(std::move(message));
        return;
    }
    if (auto pong = control_message::asPong(message)) {
        // The entry is erased at the first pong, so a duplicate finds nothing. A time is reported
        // only if the pong echoes the stored send time and the clock has not gone back: sent at
        // 5,000,000 ns and answered at 17,500,000 ns gives 12.5 ms.
        auto found = pendingHeartbeats_.find(pong->sequence);
        if (found != pendingHeartbeats_.end()) {
            auto sentAt = found->second;
            pendingHeartbeats_.erase(found);
            auto now = queue_->now();
            if (sentAt == pong->sentNanoseconds && now >= sentAt) {
                double milliseconds = static_cast<double>(now - sentAt) / 1'000'000.0;
                if (std::isfinite(milliseconds) && milliseconds <= kMaximumRoundTripMilliseconds &&
                    onRoundTripMeasurement) {
                    onRoundTripMeasurement(milliseconds);
                }
            }
        }
    } else if (auto ping = control_message::asPing(message)) {
        // Pings are answered here and not passed to the owner.
        enqueueOutbound(control_message::pong(*ping));
    } else if (onMessage) {
        onMessage(std::move(message));
    }
}

// --- writing ---------------------------------------------------------------------

void ControlConnection::enqueueOutbound(ControlMessage message, bool allowsCompactMotion) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    // Messages sent after the end or during a graceful close are dropped without an error.
    if (isTerminal_ || isClosing_) return;
    // Whether the item must be sealed is fixed here, by the presence of the send key, and not when
    // it is encoded.
    auto result = outboundBuffer_.enqueue(std::move(message), sendCipher_.has_value(),
                                          queue_->now(), allowsCompactMotion);
    if (result == ControlOutboundEnqueueResult::overflow) {
        // A full buffer ends the connection rather than losing the message unnoticed.
        fail(ControlConnectionErrorCase::outboundQueueOverflow);
        return;
    }
    pumpOutbound();
}

void ControlConnection::pumpOutbound() {
    // The stream reads from outboundFrames_ until handleSendCompletion runs, so the buffer must
    // not be cleared or refilled before then.
    if (isTerminal_ || isOutboundSendInFlight_) return;
    // Every frame that waits leaves in one write, so a burst costs one call.
    // Messages that come while it is in flight wait in the buffer, where
    // motion still merges, as they waited behind a single frame before.
    auto& frames = *outboundFrames_;
    frames.clear();
    // A megabyte frame leaves the buffer large; do not keep it that way.
    if (frames.capacity() > 4 * kMaximumBatchedBytes) Bytes().swap(frames);
    std::optional<Failure> failure;
    // The size is checked before a frame is added, not after: at 262,143 bytes one more frame of
    // whatever size still joins, so a batch can exceed 262,144.
    while (frames.size() < kMaximumBatchedBytes) {
        auto item = outboundBuffer_.dequeue(queue_->now());
        if (!item) break;
        failure = encodeFrame(*item, frames);
        if (failure) break;
    }
    if (!frames.empty()) {
        // The frames before a failing one still leave, as they would have
        // one by one.
        isOutboundSendInFlight_ = true;
        installStandingCompletions();
        stream_->writeFromStanding(frames);
    }
    if (failure) fail(std::move(*failure));
}

// Appends one frame to the batch: the length header, the flag byte, room for the sequence if
// sealed, the body, and room for the tag if sealed. Returns the failure, or nothing on success.
std::optional<Failure> ControlConnection::encodeFrame(const ControlOutboundItem& item, Bytes& out) {
    // The frame is built where it is written: header room, then the body,
    // sealed in place around room for the record's sequence and tag.
    const std::size_t start = out.size();
    const std::size_t prefix =
        kFrameHeaderByteCount + 1 +
        (item.requiresEncryption ? EncryptedEnvelope::kSequenceByteCount : 0);
    out.resize(start + prefix);
    // Cuts the batch back to where this frame began, so that a failed frame leaves no partial
    // bytes behind the complete ones.
    auto abandon = [&](Failure failure) {
        out.resize(start);
        return std::optional<Failure>(std::move(failure));
    };
    try {
        payloadCodec_.encodeInto(item.message, item.requiresEncryption && item.allowsCompactMotion,
                                 out);
    } catch (const JsonCodingError& error) {
        return abandon(failureOf(error));
    } catch (const MotionPacketFailure& error) {
        return abandon(Failure::of(error));
    }
    if (item.requiresEncryption) {
        if (!sendCipher_)
            return abandon(Failure::of(ControlConnectionErrorCase::invalidEncryptionState));
        out.resize(out.size() + EncryptedEnvelope::kTagByteCount);
        const std::size_t recordStart = start + kFrameHeaderByteCount + 1;
        try {
            // The record begins after the flag byte, so header and flag stay readable: the far end
            // needs both before it can open the frame.
            if (auto error = sendCipher_->sealInPlace(
                    std::span<std::uint8_t>(out).subspan(recordStart), {})) {
                return abandon(failureOf(SessionCryptoError(*error)));
            }
        } catch (const CryptoError& error) {
            return abandon(failureOf(error));
        }
    }
    // Counts everything after the header, the flag included: a clear body of 100 bytes gives 101,
    // and a sealed one adds the sequence and tag bytes to that. It is written last because the
    // body's size is known only after encoding.
    const std::size_t length = out.size() - start - kFrameHeaderByteCount;
    if (length > kMaximumSealedFrameLength) {
        return abandon(Failure::of(ControlConnectionErrorCase::invalidFrameLength));
    }
    writeBigEndian(out.data() + start, static_cast<std::uint32_t>(length));
    out[start + kFrameHeaderByteCount] = item.requiresEncryption ? kSealedFlag : kClearFlag;
    return std::nullopt;
}

void ControlConnection::handleSendCompletion(std::error_code error) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (isTerminal_) return;
    isOutboundSendInFlight_ = false;
    if (error) {
        fail(streamFailure(error));
        return;
    }
    // A closing connection first sends what is still buffered and then waits kDrainDelay before it
    // cancels the stream. The deadline set in closeGracefully keeps running and may come first.
    if (isClosing_ && outboundBuffer_.isEmpty()) {
        queue_->postDelayed(kDrainDelay,
                            bindWeak(weak_from_this(), &ControlConnection::finishGracefulClose));
        return;
    }
    pumpOutbound();
}

// --- heartbeat -------------------------------------------------------------------

void ControlConnection::sendHeartbeat() {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (isTerminal_) return;
    auto sequence = heartbeatSequence_;
    // The largest value is not sent, so the counter cannot wrap around and use a sequence twice.
    if (sequence == std::numeric_limits<std::uint64_t>::max()) {
        fail(failureOf(SessionCryptoError(SessionCryptoErrorCase::sequenceExhausted)));
        return;
    }
    heartbeatSequence_ = sequence + 1;
    auto now = queue_->now();
    // Stored before sending, so the pong finds its entry. Unanswered pings do not end the
    // connection by themselves: a fifth one only pushes an entry out, and silence is left to the
    // idle read limit.
    pendingHeartbeats_[sequence] = now;
    if (pendingHeartbeats_.size() > kRememberedHeartbeats) {
        pendingHeartbeats_.erase(pendingHeartbeats_.begin());
    }
    enqueueOutbound(control_message::ping({sequence, now}));
    // If the ping overflowed the buffer, the connection has ended and this arms nothing.
    scheduleHeartbeat();
}

void ControlConnection::scheduleHeartbeat() {
    // Cancelling first leaves one tick pending at most, also when the switch to sealed frames
    // calls this. Without an armable interval there are no heartbeats.
    heartbeatTick_.cancel();
    heartbeatTick_ = {};
    if (isTerminal_ || isClosing_ || !requiresEncryptedFrames_) return;
    auto delay = armableDelay(options_.timeouts.heartbeatInterval);
    if (!delay) return;
    heartbeatTick_ =
        queue_->postDelayed(*delay, bindWeak(weak_from_this(), &ControlConnection::sendHeartbeat));
}

// --- timers and the end ------------------------------------------------------------

void ControlConnection::arm(TaskHandle& timer, std::optional<double> seconds,
                            ControlConnectionErrorCase expiry) {
    // The earlier timer is dropped even when no new one follows. Seconds that are absent or not
    // armable mean no limit.
    timer.cancel();
    timer = {};
    if (isTerminal_) return;
    auto delay = armableDelay(seconds);
    if (!delay) return;
    timer = queue_->postDelayed(
        *delay, bindWeak(weak_from_this(), &ControlConnection::handleTimeout, expiry));
}

// For the limits that move with nearly every read: one timer object is kept and armed again rather
// than posting a new task each time. The error is bound when the timer is first made and later
// values of expiry are ignored, so each timer must be used with a single error case.
void ControlConnection::armDeadline(std::optional<DeadlineTimer>& timer,
                                    std::optional<double> seconds,
                                    ControlConnectionErrorCase expiry) {
    auto delay = isTerminal_ ? std::nullopt : armableDelay(seconds);
    if (!delay) {
        disarm(timer);
        return;
    }
    // Made on first use, when the connection is owned and can be held weakly.
    if (!timer) {
        timer.emplace(*queue_,
                      bindWeak(weak_from_this(), &ControlConnection::handleTimeout, expiry));
    }
    timer->arm(*delay);
}

void ControlConnection::disarm(std::optional<DeadlineTimer>& timer) {
    if (timer) timer->disarm();
}

void ControlConnection::armFrameReadTimeout() {
    armDeadline(frameReadTimeout_, options_.timeouts.frameReadIdle,
                ControlConnectionErrorCase::readTimedOut);
}

void ControlConnection::armEstablishedReadTimeout() {
    armDeadline(establishedReadTimeout_, options_.timeouts.establishedReadIdle,
                ControlConnectionErrorCase::establishedReadIdleTimedOut);
}

void ControlConnection::handleTimeout(ControlConnectionErrorCase error) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    // An expiry may already be waiting on the queue when the connection ends; it must not report a
    // second failure.
    if (isTerminal_) return;
    fail(error);
}

void ControlConnection::cancelTimers() {
    for (auto* timer :
         {&connectionReadyTimeout_, &handshakeTimeout_, &heartbeatTick_, &gracefulCloseDeadline_}) {
        timer->cancel();
        *timer = {};
    }
    // These are stopped but kept, and armDeadline does not arm them again once the connection is
    // terminal.
    for (auto* timer : {&frameReadTimeout_, &establishedReadTimeout_}) {
        if (*timer) (*timer)->cancel();
    }
    pendingHeartbeats_.clear();
}

// Clears the connection's own state only: telling the owner and cancelling the stream are left to
// the caller. Calling it again is harmless, as handleStreamState does when the stream reports its
// cancellation after a failure.
void ControlConnection::terminate() {
    isTerminal_ = true;
    isClosing_ = false;
    outboundBuffer_.removeAll();
    isOutboundSendInFlight_ = false;
    cancelTimers();
}

void ControlConnection::fail(Failure failure) {
    // Only the first failure reaches the owner. The state is terminal before onError runs, so
    // whatever the owner calls from there finds a connection that has ended, and the stream is
    // cancelled last.
    if (isTerminal_) return;
    terminate();
    if (onError) onError(std::move(failure));
    stream_->cancel();
}

void ControlConnection::fail(ControlConnectionErrorCase error) {
    fail(Failure::of(error));
}

void ControlConnection::finishGracefulClose() {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    // Called by the deadline and after the last write; the first call closes and the other returns
    // here. onError is not called, since this end was asked for.
    if (!isClosing_ || isTerminal_) return;
    isClosing_ = false;
    isTerminal_ = true;
    outboundBuffer_.removeAll();
    isOutboundSendInFlight_ = false;
    cancelTimers();
    stream_->cancel();
}

}  // namespace quorvel
