#pragma once

#include <array>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/runtime/task_runner.hpp"
#include "core/support/bytes.hpp"
#include "core/video/active_video_connection_slot.hpp"

namespace quorvel {

// The stream end of a channel that the USB tunnel delivers: listens on
// 127.0.0.1 at a fixed port and reads records of a 4-byte big-endian length,
// checked against the channel's bounds before the body is read, and that many
// bytes. Up to `maximumCandidates` unproven streams wait, each at most
// `candidateLifetime` for its first record; the owner decides from that record
// whether the stream becomes the active one, which closes the one before it.
// Candidates that fail, send a bad length or are refused leave silently; the
// end of the active stream is the owner's to report.
//
// start() and stop() may be called from any thread; the acceptor sits under a
// lock so that a stop() followed at once by a start() on the same port finds
// the port free. Sockets run on the I/O context; everything else, timers and
// callbacks live on `queue`.
class FramedRecordListener final : public std::enable_shared_from_this<FramedRecordListener> {
public:
    // Which candidate a record came from, for activate().
    using CandidateKey = std::uint64_t;

    struct Configuration {
        std::uint16_t port = 0;
        std::uint32_t minimumRecordLength = 0;
        std::uint32_t maximumRecordLength = 0;
        std::size_t maximumCandidates = 4;
        std::chrono::nanoseconds candidateLifetime = std::chrono::seconds(3);
        // What the end of the active stream is reported as: a length outside
        // the bounds, and the end of the stream before a whole record.
        std::error_code invalidRecordLength;
        std::error_code connectionClosed;
        // Records of exactly this many bytes, back to back with no length
        // prefix (the bounds above are then unused).
        std::optional<std::uint32_t> fixedRecordLength = std::nullopt;
        // A candidate whose record the owner did not take reads on until its
        // lifetime ends, instead of being closed at once.
        bool candidatesReadOnAfterRefusal = false;
    };

    // All on the queue; set before start().
    std::function<void(std::uint16_t port)> onReady;
    std::function<void(std::error_code)> onListenerError;
    // The first record of a candidate. Calling activate(key) before returning
    // makes the stream the active one; otherwise the candidate is closed.
    std::function<void(CandidateKey, const Bytes& record)> onCandidateRecord;
    // Every later record of the active stream, in order.
    std::function<void(const Bytes& record)> onActiveRecord;
    // The active stream failed or ended and is closed already.
    std::function<void(std::error_code)> onActiveStreamEnded;
    // A candidate's stream failed or ended before it was taken; closed already.
    std::function<void(std::error_code)> onCandidateStreamEnded;

    [[nodiscard]] static std::shared_ptr<FramedRecordListener> create(
        asio::io_context& context, std::shared_ptr<TaskRunner> queue, Configuration configuration);
    FramedRecordListener(const FramedRecordListener&) = delete;
    FramedRecordListener& operator=(const FramedRecordListener&) = delete;

    // Opens the listener; fails with the platform's error when it cannot.
    // onReady follows on the queue.
    [[nodiscard]] std::error_code start();
    // Closes the listener and every stream.
    void stop();

    // On the queue, inside onCandidateRecord only.
    void activate(CandidateKey key);

    bool isListening() const;
    // On the queue, for tests.
    std::size_t candidateCount() const { return candidates_.size(); }
    bool hasActiveStream() const { return activeStream_.current() != nullptr; }

private:
    struct Stream;

    FramedRecordListener(asio::io_context& context, std::shared_ptr<TaskRunner> queue,
                         Configuration configuration);

    void post(std::function<void(FramedRecordListener&)> step);
    void accept(std::uint64_t generation);
    void admit(asio::ip::tcp::socket socket);
    void readRecord(const std::shared_ptr<Stream>& stream);
    void lengthRead(const std::shared_ptr<Stream>& stream, std::error_code error);
    void recordRead(const std::shared_ptr<Stream>& stream, std::error_code error);
    void prove(const std::shared_ptr<Stream>& stream, std::error_code error);
    void closeAll();

    asio::io_context& context_;
    const std::shared_ptr<TaskRunner> queue_;
    const Configuration configuration_;

    mutable std::mutex listenerLock_;
    std::unique_ptr<asio::ip::tcp::acceptor> listener_;  // under listenerLock_
    std::uint64_t listenerGeneration_ = 0;               // under listenerLock_

    ActiveVideoConnectionSlot<Stream> activeStream_;
    std::map<CandidateKey, std::shared_ptr<Stream>> candidates_;
    CandidateKey nextCandidateKey_ = 0;
    CandidateKey provingKey_ = 0;
    bool provingActivated_ = false;
};

}  // namespace quorvel
