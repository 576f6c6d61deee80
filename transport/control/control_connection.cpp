#include "transport/control/control_connection.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <asio/error.hpp>
#include <asio/ip/address.hpp>
#include <cerrno>
#include <cmath>
#include <limits>

#include "core/support/big_endian.hpp"
#include "core/support/uuid.hpp"
#include "transport/control/control_connection_error.hpp"
#include "transport/control/control_message_cases.hpp"
#include "transport/control/socket_control_stream.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {

namespace {

constexpr std::size_t kFrameHeaderByteCount = 4;
constexpr std::uint8_t kClearFlag = 0;
constexpr std::uint8_t kSealedFlag = 1;
constexpr double kMaximumRoundTripMilliseconds = 60'000;
constexpr std::size_t kRememberedHeartbeats = 4;
constexpr auto kDrainDelay = std::chrono::milliseconds(100);
constexpr double kDefaultGraceSeconds = 0.5;

// The transport's control-path log: one logger for the process, made on first
// use. It only ever receives the two category words of a waiting stream.
spdlog::logger& controlPathLog() {
    static std::shared_ptr<spdlog::logger> logger = [] {
        if (auto existing = spdlog::get("app.quorvel.transport")) return existing;
        auto made = spdlog::stderr_logger_mt("app.quorvel.transport");
        made->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] [control-path] %v");
        return made;
    }();
    return *logger;
}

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

bool isLocalNetworkDenial(std::error_code error) {
    return (error.category() == std::generic_category() ||
            error.category() == std::system_category()) &&
           error.value() == EPERM;
}

std::exception_ptr connectionError(ControlConnectionErrorCase error) {
    return std::make_exception_ptr(ControlConnectionError(error));
}

bool isLocalAddress(const asio::ip::address& address) {
    if (address.is_loopback()) return true;
    if (address.is_v4()) {
        auto bytes = address.to_v4().to_bytes();
        return bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xF0) == 16) ||
               (bytes[0] == 192 && bytes[1] == 168) || (bytes[0] == 169 && bytes[1] == 254);
    }
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return isLocalAddress(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
    auto bytes = v6.to_bytes();
    return v6.is_link_local() || (bytes[0] & 0xFE) == 0xFC;
}

}  // namespace

bool isLocalControlEndpoint(const ControlEndpoint& endpoint) {
    if (auto* hostPort = std::get_if<ControlEndpoint::HostPort>(&endpoint.value)) {
        std::error_code error;
        auto address = asio::ip::make_address(hostPort->host, error);
        if (!error) return isLocalAddress(address);
        const std::string suffix = ".local";
        auto host = hostPort->host;
        if (!host.empty() && host.back() == '.') host.pop_back();
        return host.size() > suffix.size() &&
               host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    // Services found by discovery, Unix sockets and tunnels are local by nature.
    return !std::holds_alternative<ControlEndpoint::Url>(endpoint.value);
}

struct ControlConnection::PendingRead {
    std::size_t count;
    bool isFrameBody;
    ReadCompletion completion;
    Bytes held;
};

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
    options.streamAlreadyStarted = false;
    return make(runtime.makeQueue(makeQueueLabel()),
                makeTcpControlStream(runtime.context(), std::move(host), port), std::move(options));
}

std::shared_ptr<ControlConnection> ControlConnection::wrap(IoRuntime& runtime,
                                                           std::shared_ptr<ControlStream> stream,
                                                           Options options) {
    options.streamAlreadyStarted = true;
    return make(runtime.makeQueue(makeQueueLabel()), std::move(stream), std::move(options));
}

ControlConnection::ControlConnection(std::shared_ptr<TaskRunner> queue,
                                     std::shared_ptr<ControlStream> stream, Options options)
    : queue_(std::move(queue)), stream_(std::move(stream)), options_(std::move(options)) {}

// --- public operations -------------------------------------------------------

void ControlConnection::start() {
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->startOnQueue();
    });
}

void ControlConnection::send(ControlMessage message) {
    queue_->post([weak = weak_from_this(), message = std::move(message)]() mutable {
        if (auto self = weak.lock()) self->enqueueOutbound(std::move(message));
    });
}

void ControlConnection::sendFinalMessage(ControlMessage message, double closeAfterSeconds) {
    // Strong: a goodbye issued just before the owner lets go still leaves.
    queue_->post(
        [self = shared_from_this(), message = std::move(message), closeAfterSeconds]() mutable {
            if (self->isTerminal_ || self->isClosing_) return;
            self->isClosing_ = true;
            self->heartbeatTick_.cancel();
            self->pendingHeartbeats_.clear();
            self->outboundBuffer_.removeContinuousMotion();
            auto result = self->outboundBuffer_.enqueue(
                std::move(message), self->sendCipher_.has_value(), self->queue_->now());
            if (result == ControlOutboundEnqueueResult::overflow) {
                self->fail(ControlConnectionErrorCase::outboundQueueOverflow);
                return;
            }
            double grace = std::isfinite(closeAfterSeconds) && closeAfterSeconds > 0
                               ? closeAfterSeconds
                               : kDefaultGraceSeconds;
            auto delay = armableDelay(grace).value_or(std::chrono::milliseconds(500));
            self->gracefulCloseDeadline_ =
                self->queue_->postDelayed(delay, [weak = self->weak_from_this()] {
                    if (auto connection = weak.lock()) connection->finishGracefulClose();
                });
            self->pumpOutbound();
        });
}

void ControlConnection::cancel() {
    queue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->terminate();
        self->stream_->cancel();
    });
}

void ControlConnection::activateEncryption(SymmetricKey sendKey, SymmetricKey receiveKey,
                                           std::uint32_t sendNoncePrefix,
                                           std::uint32_t receiveNoncePrefix,
                                           std::function<void()> completion,
                                           std::vector<ControlMessage> clearMessagesFirst) {
    queue_->post([weak = weak_from_this(), sendKey, receiveKey, sendNoncePrefix, receiveNoncePrefix,
                  completion = std::move(completion),
                  clearMessagesFirst = std::move(clearMessagesFirst)]() mutable {
        auto self = weak.lock();
        if (!self || self->isTerminal_) return;
        for (auto& message : clearMessagesFirst) {
            self->enqueueOutbound(std::move(message));
            if (self->isTerminal_) return;
        }
        self->sendCipher_.emplace(sendKey, sendNoncePrefix, 0);
        self->receiveCipher_.emplace(receiveKey, receiveNoncePrefix, 0);
        self->requiresEncryptedFrames_ = true;
        self->handshakeTimeout_.cancel();
        self->armEstablishedReadTimeout();
        self->scheduleHeartbeat();
        if (completion) completion();
    });
}

void ControlConnection::resumeReading() {
    queue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->isTerminal_ || !self->readingPaused_) return;
        self->readingPaused_ = false;
        self->readFrameHeader();
    });
}

void ControlConnection::outboundQueueSnapshot(
    std::function<void(ControlOutboundQueueSnapshot)> callback) {
    queue_->post([weak = weak_from_this(), callback = std::move(callback)] {
        if (auto self = weak.lock()) callback(self->outboundBuffer_.snapshot());
    });
}

// --- start and stream state ----------------------------------------------------

void ControlConnection::startOnQueue() {
    if (hasStarted_ || isTerminal_) return;
    hasStarted_ = true;
    stream_->setStateHandler(
        [weak = weak_from_this()](ControlStreamState state, std::error_code error) {
            auto self = weak.lock();
            if (!self) return;
            self->queue_->post([weak, state, error] {
                if (auto self = weak.lock()) self->handleStreamState(state, error);
            });
        });
    if (!requiresEncryptedFrames_) {
        arm(handshakeTimeout_, options_.timeouts.handshake,
            ControlConnectionErrorCase::handshakeTimedOut);
    }
    if (options_.streamAlreadyStarted) {
        handleReady();
    } else {
        arm(connectionReadyTimeout_, options_.timeouts.connectionReady,
            ControlConnectionErrorCase::connectionTimedOut);
        stream_->start();
    }
}

void ControlConnection::handleStreamState(ControlStreamState state, std::error_code error) {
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
            terminate();
            report(ControlConnectionState::failed(error ? error.message()
                                                        : std::string("Unknown connection state")));
            return;
        case ControlStreamState::cancelled:
            terminate();
            report(ControlConnectionState::cancelled());
            return;
    }
    report(ControlConnectionState::failed("Unknown connection state"));
}

void ControlConnection::handleWaiting(std::error_code error) {
    // The two words are all this connection ever logs: no address, name,
    // port or error text.
    controlPathLog().info("Control path waiting · category={} · reason={}",
                          error ? errorCategoryWord(error) : "unknown", "none");
    if (error && isLocalNetworkDenial(error)) {
        fail(ControlConnectionErrorCase::localNetworkPermissionDenied);
        return;
    }
    if (onStateChange) onStateChange(ControlConnectionState::waiting());
}

void ControlConnection::handleReady() {
    if (isTerminal_) return;
    if (options_.requiresLocalNetworkEndpoint) {
        auto endpoint = stream_->remoteEndpoint();
        bool local = endpoint && (options_.isLocalEndpoint ? options_.isLocalEndpoint(*endpoint)
                                                           : isLocalControlEndpoint(*endpoint));
        if (!local) {
            fail(ControlConnectionErrorCase::nonLocalNetworkEndpoint);
            return;
        }
    }
    connectionReadyTimeout_.cancel();
    if (onStateChange) onStateChange(ControlConnectionState::ready());
    // A stream that is still connecting has nothing to read yet.
    if (!readerStarted_) {
        readerStarted_ = true;
        readFrameHeader();
    }
}

// --- reading ---------------------------------------------------------------------

void ControlConnection::readFrameHeader() {
    if (isTerminal_) return;
    receiveExactly(kFrameHeaderByteCount, false, [this](std::exception_ptr error, Bytes header) {
        handleFrameHeader(std::move(error), header);
    });
}

void ControlConnection::receiveExactly(std::size_t count, bool isFrameBody,
                                       ReadCompletion completion) {
    auto read =
        std::make_shared<PendingRead>(PendingRead{count, isFrameBody, std::move(completion), {}});
    read->held.reserve(count);
    requestMore(std::move(read));
}

void ControlConnection::requestMore(std::shared_ptr<PendingRead> read) {
    auto missing = read->count - read->held.size();
    stream_->receive(missing, [weak = weak_from_this(), read](Bytes bytes, bool endOfStream,
                                                              std::error_code error) mutable {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->post(
            [weak, read = std::move(read), bytes = std::move(bytes), endOfStream, error]() mutable {
                if (auto self = weak.lock()) {
                    self->handleReceived(read, std::move(bytes), endOfStream, error);
                }
            });
    });
}

void ControlConnection::handleReceived(const std::shared_ptr<PendingRead>& read, Bytes bytes,
                                       bool endOfStream, std::error_code error) {
    if (isTerminal_) return;
    if (error) {
        frameReadTimeout_.cancel();
        read->completion(std::make_exception_ptr(std::system_error(error)), {});
        return;
    }
    appendBytes(read->held, bytes);
    if (read->held.size() >= read->count) {
        frameReadTimeout_.cancel();
        read->completion(nullptr, std::move(read->held));
        return;
    }
    if (endOfStream) {
        frameReadTimeout_.cancel();
        read->completion(connectionError(ControlConnectionErrorCase::connectionClosed), {});
        return;
    }
    if (read->isFrameBody || !read->held.empty()) armFrameReadTimeout();
    requestMore(read);
}

void ControlConnection::handleFrameHeader(std::exception_ptr error, const Bytes& header) {
    if (error) {
        fail(std::move(error));
        return;
    }
    auto length = readBigEndian<std::uint32_t>(header, 0);
    if (!length) {
        fail(
            std::make_exception_ptr(SessionCryptoError(SessionCryptoErrorCase::malformedEnvelope)));
        return;
    }
    // A header read before the switch keeps the limit it was measured against.
    auto limit = requiresEncryptedFrames_ ? kMaximumSealedFrameLength : kMaximumClearFrameLength;
    if (*length == 0 || *length > limit) {
        fail(ControlConnectionErrorCase::invalidFrameLength);
        return;
    }
    if (isTerminal_) return;
    armFrameReadTimeout();
    receiveExactly(*length, true, [this](std::exception_ptr error, Bytes body) {
        handleFrameBody(std::move(error), std::move(body));
    });
}

void ControlConnection::handleFrameBody(std::exception_ptr error, Bytes body) {
    if (error) {
        fail(std::move(error));
        return;
    }
    std::uint8_t flag = body.front();
    ByteView payload = ByteView(body).subspan(1);
    std::optional<ControlMessage> message;
    try {
        if (flag == kClearFlag) {
            if (requiresEncryptedFrames_) {
                fail(ControlConnectionErrorCase::invalidEncryptionState);
                return;
            }
            message.emplace(payloadCodec_.decode(payload, false));
        } else if (flag == kSealedFlag) {
            if (!receiveCipher_) {
                fail(ControlConnectionErrorCase::invalidEncryptionState);
                return;
            }
            Bytes plaintext = receiveCipher_->open(payload);
            message.emplace(payloadCodec_.decode(plaintext, requiresEncryptedFrames_));
        } else {
            fail(ControlConnectionErrorCase::invalidEncryptionState);
            return;
        }
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    // The idle limit guards an established channel only: during the clear
    // handshake the handshake, frame-read and code-window limits apply, and a
    // user who takes a while to type or approve must not be cut off.
    if (requiresEncryptedFrames_) armEstablishedReadTimeout();
    dispatch(std::move(*message), flag == kSealedFlag);
}

void ControlConnection::dispatch(ControlMessage message, bool sealed) {
    if (!sealed) {
        // Hold the reader until the owner has handled this handshake frame.
        readingPaused_ = true;
        if (onMessage) onMessage(std::move(message));
        return;
    }
    if (auto pong = control_message::asPong(message)) {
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
        enqueueOutbound(control_message::pong(*ping));
    } else if (onMessage) {
        onMessage(std::move(message));
    }
    readFrameHeader();
}

// --- writing ---------------------------------------------------------------------

void ControlConnection::enqueueOutbound(ControlMessage message) {
    if (isTerminal_ || isClosing_) return;
    auto result =
        outboundBuffer_.enqueue(std::move(message), sendCipher_.has_value(), queue_->now());
    if (result == ControlOutboundEnqueueResult::overflow) {
        fail(ControlConnectionErrorCase::outboundQueueOverflow);
        return;
    }
    pumpOutbound();
}

void ControlConnection::pumpOutbound() {
    if (isTerminal_ || isOutboundSendInFlight_) return;
    auto item = outboundBuffer_.dequeue(queue_->now());
    if (!item) return;
    Bytes frame;
    try {
        frame = encodeFrame(*item);
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    isOutboundSendInFlight_ = true;
    stream_->write(std::move(frame), [weak = weak_from_this()](std::error_code error) {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->post([weak, error] {
            if (auto self = weak.lock()) self->handleSendCompletion(error);
        });
    });
}

Bytes ControlConnection::encodeFrame(const ControlOutboundItem& item) {
    Bytes body = payloadCodec_.encode(item.message, item.requiresEncryption);
    if (item.requiresEncryption) {
        if (!sendCipher_)
            throw ControlConnectionError(ControlConnectionErrorCase::invalidEncryptionState);
        body = sendCipher_->seal(body);
    }
    auto length = body.size() + 1;
    if (length > kMaximumSealedFrameLength) {
        throw ControlConnectionError(ControlConnectionErrorCase::invalidFrameLength);
    }
    Bytes frame;
    frame.reserve(kFrameHeaderByteCount + length);
    appendBigEndian(frame, static_cast<std::uint32_t>(length));
    frame.push_back(item.requiresEncryption ? kSealedFlag : kClearFlag);
    appendBytes(frame, body);
    return frame;
}

void ControlConnection::handleSendCompletion(std::error_code error) {
    if (isTerminal_) return;
    isOutboundSendInFlight_ = false;
    if (error) {
        fail(std::make_exception_ptr(std::system_error(error)));
        return;
    }
    if (isClosing_ && outboundBuffer_.isEmpty()) {
        queue_->postDelayed(kDrainDelay, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->finishGracefulClose();
        });
        return;
    }
    pumpOutbound();
}

// --- heartbeat -------------------------------------------------------------------

void ControlConnection::sendHeartbeat() {
    if (isTerminal_) return;
    auto sequence = heartbeatSequence_;
    if (sequence == std::numeric_limits<std::uint64_t>::max()) {
        fail(
            std::make_exception_ptr(SessionCryptoError(SessionCryptoErrorCase::sequenceExhausted)));
        return;
    }
    heartbeatSequence_ = sequence + 1;
    auto now = queue_->now();
    pendingHeartbeats_[sequence] = now;
    if (pendingHeartbeats_.size() > kRememberedHeartbeats) {
        pendingHeartbeats_.erase(pendingHeartbeats_.begin());
    }
    enqueueOutbound(control_message::ping({sequence, now}));
    scheduleHeartbeat();
}

void ControlConnection::scheduleHeartbeat() {
    heartbeatTick_.cancel();
    heartbeatTick_ = {};
    if (isTerminal_ || isClosing_ || !requiresEncryptedFrames_) return;
    auto delay = armableDelay(options_.timeouts.heartbeatInterval);
    if (!delay) return;
    heartbeatTick_ = queue_->postDelayed(*delay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->sendHeartbeat();
    });
}

// --- timers and the end ------------------------------------------------------------

void ControlConnection::arm(TaskHandle& timer, std::optional<double> seconds,
                            ControlConnectionErrorCase expiry) {
    timer.cancel();
    timer = {};
    if (isTerminal_) return;
    auto delay = armableDelay(seconds);
    if (!delay) return;
    timer = queue_->postDelayed(*delay, [weak = weak_from_this(), expiry] {
        if (auto self = weak.lock()) self->handleTimeout(expiry);
    });
}

void ControlConnection::armFrameReadTimeout() {
    arm(frameReadTimeout_, options_.timeouts.frameReadIdle,
        ControlConnectionErrorCase::readTimedOut);
}

void ControlConnection::armEstablishedReadTimeout() {
    arm(establishedReadTimeout_, options_.timeouts.establishedReadIdle,
        ControlConnectionErrorCase::establishedReadIdleTimedOut);
}

void ControlConnection::handleTimeout(ControlConnectionErrorCase error) {
    if (isTerminal_) return;
    fail(error);
}

void ControlConnection::cancelTimers() {
    for (auto* timer : {&connectionReadyTimeout_, &handshakeTimeout_, &frameReadTimeout_,
                        &establishedReadTimeout_, &heartbeatTick_, &gracefulCloseDeadline_}) {
        timer->cancel();
        *timer = {};
    }
    pendingHeartbeats_.clear();
}

void ControlConnection::terminate() {
    isTerminal_ = true;
    isClosing_ = false;
    outboundBuffer_.removeAll();
    isOutboundSendInFlight_ = false;
    cancelTimers();
}

void ControlConnection::fail(std::exception_ptr error) {
    if (isTerminal_) return;
    terminate();
    if (onError) onError(error);
    stream_->cancel();
}

void ControlConnection::fail(ControlConnectionErrorCase error) {
    fail(connectionError(error));
}

void ControlConnection::finishGracefulClose() {
    if (!isClosing_ || isTerminal_) return;
    isClosing_ = false;
    isTerminal_ = true;
    outboundBuffer_.removeAll();
    isOutboundSendInFlight_ = false;
    cancelTimers();
    stream_->cancel();
}

}  // namespace quorvel
