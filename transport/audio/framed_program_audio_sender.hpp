#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "core/runtime/task_runner.hpp"
#include "transport/audio/program_audio_packet_sending.hpp"
#include "transport/video/framed_video_connection.hpp"

namespace quorvel {

// Carries one receiver's program-audio packets over a byte stream (the USB
// tunnel): each packet is one record, its 4-byte big-endian length (56 to
// 1,012) and its datagram bytes. One write in flight, at most 8 waiting; a
// full backlog drops the oldest waiting packet (reported), never the one
// being written. No copies and no pacing: the stream paces itself. A failed
// write reports its error and the next packet is written. State and
// callbacks live on `queue` ("app.quorvel.audio.usb.sender"); send(),
// start() and cancel() take any thread.
class FramedProgramAudioSender final
    : public ProgramAudioPacketSending,
      public std::enable_shared_from_this<FramedProgramAudioSender> {
public:
    static constexpr std::size_t backlogLimit = 8;

    // `alreadyStarted`: the creator started the stream; start() leaves it be.
    static std::shared_ptr<FramedProgramAudioSender> create(
        std::shared_ptr<TaskRunner> queue, std::shared_ptr<FramedVideoConnection> connection,
        bool alreadyStarted);
    FramedProgramAudioSender(const FramedProgramAudioSender&) = delete;
    FramedProgramAudioSender& operator=(const FramedProgramAudioSender&) = delete;

    void start() override;
    void send(ProgramAudioPacket packet) override;
    void cancel() override;

    std::uint64_t writtenRecordCount() const { return written_.load(); }
    // For tests, on the queue.
    std::size_t pendingCount() const { return pending_.size(); }
    bool isSending() const { return isSending_; }

private:
    FramedProgramAudioSender(std::shared_ptr<TaskRunner> queue,
                             std::shared_ptr<FramedVideoConnection> connection,
                             bool alreadyStarted);

    bool isTerminated() const;
    void accept(ProgramAudioPacket packet);
    void write(const ProgramAudioPacket& packet);
    void writeCompleted(std::error_code error);

    const std::shared_ptr<TaskRunner> queue_;
    const std::shared_ptr<FramedVideoConnection> connection_;
    const bool alreadyStarted_;
    mutable std::mutex lifecycleLock_;
    bool terminated_ = false;

    bool isSending_ = false;
    std::deque<ProgramAudioPacket> pending_;
    std::atomic<std::uint64_t> written_{0};
};

}  // namespace quorvel
