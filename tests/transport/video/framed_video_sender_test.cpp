/*
 * Checks how the framed sender queues whole video frames over a stream that finishes a write only
 * when told to. Packets made from a small test frame go in one by one, and the sender hands the
 * connection one message per frame, with one write in flight and the later frames pending.
 * Completing a write lets the next frame out, so the tests fill the queue first and then release
 * it to see which frames survived. The runner must be drained after each step, because the sender
 * does its work there.
 */
#include "transport/video/framed_video_sender.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "core/runtime/manual_task_runner.hpp"
#include "core/support/big_endian.hpp"
#include "tests/core/video/video_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// A stream that keeps each write pending until the test completes it.
class HeldConnection final : public FramedVideoConnection {
public:
    void start() override { ++starts; }
    // The message is recorded at once and stays recorded after completion, so messages is the full
    // write history while completions holds just the unfinished writes.
    void send(Bytes message, std::function<void(std::error_code)> completion) override {
        messages.push_back(std::move(message));
        completions.push_back(std::move(completion));
    }
    void cancel() override { ++cancels; }
    // The default error code means success. A write must be pending; its completion is popped
    // before the call because it may lead to the next send.
    void complete(std::error_code error = {}) {
        auto completion = std::move(completions.front());
        completions.pop_front();
        completion(error);
    }
    std::vector<Bytes> messages;
    std::deque<std::function<void(std::error_code)>> completions;
    int starts = 0;
    int cancels = 0;
};

class FramedSender : public ::testing::Test {
protected:
    void SetUp() override {
        sender = FramedVideoSender::create(runner, connection, false, 10'000'000);
        sender->onError = [this](std::error_code error) { errors.push_back(error); };
        sender->onFrameDropped = [this] { ++dropped; };
        sender->start();
        runner->runUntilIdle();
    }
    // Each payload byte is the sequence number cut to eight bits; the test reads the frame's
    // identity from the record header instead.
    void sendFrame(std::uint64_t sequence, bool key) {
        VideoPacketizer packetizer(1200, true, 1'000'000);
        for (const auto& packet :
             packetizer.packetize(Bytes(100, static_cast<std::uint8_t>(sequence)), 1, sequence, 1,
                                  VideoCodec::hevc, key, stream.authenticator)) {
            sender->send(packet);
        }
        runner->runUntilIdle();
    }
    void completeAll() {
        // Finishing one write can start the next, which adds a completion, so the runner is
        // drained inside the loop and the queue is checked again.
        while (!connection->completions.empty()) {
            connection->complete();
            runner->runUntilIdle();
        }
    }
    // Frame sequences in write order, from each message's first record.
    std::vector<std::uint64_t> written() const {
        std::vector<std::uint64_t> sequences;
        for (const auto& message : connection->messages) {
            // Reads eight bytes at offset 12, so a message must hold at least 20 bytes.
            sequences.push_back(loadBigEndian<std::uint64_t>(message.data() + 4 + 8));
        }
        return sequences;
    }

    test::VideoStreamFixture stream;
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<HeldConnection> connection = std::make_shared<HeldConnection>();
    std::shared_ptr<FramedVideoSender> sender;
    std::vector<std::error_code> errors;
    int dropped = 0;
};

TEST_F(FramedSender, OverflowDropsDeltasUntilAKeyFrameEvenWhenIdle) {
    EXPECT_EQ(connection->starts, 1);
    sendFrame(1, true);  // in flight
    // Frame 1 is being written, so frames 2 to 7 fill the six pending places.
    for (std::uint64_t s = 2; s <= 7; ++s) sendFrame(s, false);
    EXPECT_EQ(sender->pendingCount(), 6u);
    // A seventh pending frame does not fit: frame 8 is lost and those already waiting stay.
    sendFrame(8, false);
    EXPECT_EQ(dropped, 1);
    completeAll();
    sendFrame(9, false);
    EXPECT_EQ(written().back(), 7u) << "a delta after the dropped one is dropped while idle";
    // A key frame needs no earlier frame, so it ends the dropping, and delta 11 passes again.
    sendFrame(10, true);
    sendFrame(11, false);
    completeAll();
    EXPECT_EQ(written(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 10, 11}));
    // Frames 8 and 9 were both lost, but the callback marks the start of the gap and is not
    // repeated within it.
    EXPECT_EQ(dropped, 1);
}

TEST_F(FramedSender, KeyFrameReplacesSixPendingWithoutACall) {
    sendFrame(1, false);
    for (std::uint64_t s = 2; s <= 7; ++s) sendFrame(s, false);
    // The queue is full again, but a key frame makes the six waiting deltas needless: 2 to 7 are
    // discarded and 8 takes their place. Frame 1 is already with the connection and still goes
    // out. No drop is signalled, since the key frame itself repairs the gap.
    sendFrame(8, true);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(sender->pendingCount(), 1u);
    completeAll();
    EXPECT_EQ(written(), (std::vector<std::uint64_t>{1, 8}));
}

TEST_F(FramedSender, AFailedWriteTerminatesItOnce) {
    sendFrame(1, true);
    sendFrame(2, false);
    // Frame 2 is still pending here; the failure ends the sender, so that frame is never written.
    connection->complete(std::make_error_code(std::errc::broken_pipe));
    runner->runUntilIdle();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::errc::broken_pipe);
    EXPECT_EQ(connection->cancels, 1);
    // After termination even a key frame is refused.
    sendFrame(3, true);
    EXPECT_EQ(connection->messages.size(), 1u);
    sender->cancel();
    EXPECT_EQ(connection->cancels, 1) << "already terminated";
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(FramedSender, BitrateIsClampedAndNothingElseChanges) {
    // Out-of-range rates are moved to the nearest bound instead of refused: 0 becomes 500'000 and
    // 1'000'000'000 becomes 100'000'000.
    sender->updateTargetBitrate(0);
    runner->runUntilIdle();
    EXPECT_EQ(sender->targetBitrate(), 500'000);
    sender->updateTargetBitrate(1'000'000'000);
    runner->runUntilIdle();
    EXPECT_EQ(sender->targetBitrate(), 100'000'000);
    EXPECT_TRUE(connection->messages.empty());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
