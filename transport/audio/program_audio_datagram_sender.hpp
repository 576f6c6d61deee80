#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "core/runtime/task_runner.hpp"
#include "transport/audio/program_audio_datagram_sink.hpp"
#include "transport/audio/program_audio_packet_sending.hpp"

namespace quorvel {

// Carries one receiver's program-audio packets as UDP datagrams. Keeps at
// most 64 waiting datagrams, hands one to the socket every 2 ms (1 ms while 8
// or more wait, so a stall or a burst of short blocks drains instead of
// delaying every later packet for good), and may send each packet a second
// time, byte for byte, after a fixed delay so that an isolated loss leaves no
// gap. When full it drops a waiting copy first, else the oldest primary
// packet (reported). A full socket buffer loses that datagram (counted, no
// error); any other socket error reports the channel failed, once, and the
// sender keeps draining until cancelled. State and callbacks live on `queue`
// ("app.quorvel.audio.sender"); send(), start() and cancel() take any thread.
class ProgramAudioDatagramSender final
    : public ProgramAudioPacketSending,
      public std::enable_shared_from_this<ProgramAudioDatagramSender> {
public:
    static constexpr std::size_t pendingCapacity = 64;
    static constexpr std::size_t fastPacingThreshold = 8;
    static constexpr std::chrono::nanoseconds fastPacingDelay = std::chrono::milliseconds(1);
    static constexpr std::chrono::nanoseconds pacingDelay = std::chrono::milliseconds(2);

    // A copy delay of 0 or none sends no copies.
    static std::shared_ptr<ProgramAudioDatagramSender> create(
        std::shared_ptr<TaskRunner> queue, std::shared_ptr<ProgramAudioDatagramSink> sink,
        std::optional<std::uint64_t> redundantCopyDelayMilliseconds);
    ProgramAudioDatagramSender(const ProgramAudioDatagramSender&) = delete;
    ProgramAudioDatagramSender& operator=(const ProgramAudioDatagramSender&) = delete;

    void start() override;
    void send(ProgramAudioPacket packet) override;
    void cancel() override;

    // Any thread.
    std::uint64_t sentDatagramCount() const { return sent_.load(); }
    // Lost to a full socket buffer.
    std::uint64_t lostDatagramCount() const { return lost_.load(); }
    std::uint64_t droppedPacketCount() const { return dropped_.load(); }

    // For tests, on the queue.
    std::size_t pendingCount() const { return pending_.size(); }

private:
    struct PendingDatagram {
        std::shared_ptr<const ProgramAudioPacket> packet;
        bool isRedundantCopy = false;
    };

    ProgramAudioDatagramSender(std::shared_ptr<TaskRunner> queue,
                               std::shared_ptr<ProgramAudioDatagramSink> sink,
                               std::optional<std::uint64_t> redundantCopyDelayMilliseconds);

    bool isTerminated() const;
    void enqueue(std::shared_ptr<const ProgramAudioPacket> packet, bool isRedundantCopy);
    void drainNext();
    void transmit(const ProgramAudioPacket& packet);

    const std::shared_ptr<TaskRunner> queue_;
    const std::shared_ptr<ProgramAudioDatagramSink> sink_;
    const std::optional<std::uint64_t> redundantCopyDelayMilliseconds_;
    mutable std::mutex lifecycleLock_;
    bool terminated_ = false;

    // Queue-only state.
    bool isSending_ = false;
    bool failureReported_ = false;
    std::deque<PendingDatagram> pending_;

    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> lost_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace quorvel
