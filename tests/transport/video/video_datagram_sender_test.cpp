/*
 * Checks how the datagram sender groups frames into batches, paces them, drops frames and recovers
 * from socket errors. Frames go in as packets, the scripted sink records the batches that come out
 * and answers with chosen errors, and a manual task runner supplies the time. Running the queue
 * until idle lets ready work happen; only advance() lets a pacing wait or retry timer elapse, so
 * batch counts before and after an advance show exactly when a batch left.
 */
#include "transport/video/video_datagram_sender.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/runtime/manual_task_runner.hpp"
#include "tests/core/video/video_test_support.hpp"
#include "tests/transport/video/scripted_datagram_sink.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

class DatagramSender : public ::testing::Test {
protected:
    void SetUp() override { makeSender(30'000'000); }

    // Builds a fresh sink and sender, so batch and datagram counts start at zero. The errors and
    // dropped fields are not reset and add up over several calls in one test. The callbacks are
    // set before start(), so nothing can be reported unseen.
    void makeSender(std::int64_t bitrate) {
        sink = std::make_shared<testing::ScriptedDatagramSink>();
        sender = VideoDatagramSender::create(runner, sink, bitrate);
        sender->onError = [this](std::error_code error) { errors.push_back(error); };
        sender->onFrameDropped = [this] { ++dropped; };
        sender->start();
        runner->runUntilIdle();
    }
    // A frame of `count` 1,200-byte datagrams (no parity, so counts are exact).
    std::vector<VideoPacket> frame(std::uint64_t sequence, std::size_t count, bool key) {
        // Header and tag take 48 bytes, so a 1,200-byte datagram carries 1,152 bytes of payload
        // and count * 1152 bytes fill exactly count packets. The payload byte is the sequence,
        // which makes frames distinguishable.
        VideoPacketizer packetizer(1200, false, 33'554'432);
        return packetizer.packetize(Bytes(count * 1152, static_cast<std::uint8_t>(sequence)),
                                    stream.streamID, sequence, sequence, VideoCodec::hevc, key,
                                    stream.authenticator);
    }
    void sendFrame(std::uint64_t sequence, std::size_t count, bool key) {
        for (auto& packet : frame(sequence, count, key)) sender->send(packet);
        runner->runUntilIdle();
    }
    // Sequences of the frames that left, in order, once each.
    std::vector<std::uint64_t> sentFrames() const {
        std::vector<std::uint64_t> sequences;
        for (const auto& header : sink->sentHeaders()) {
            // Packet 0 stands for its frame, so a frame cut after its first packet is listed too,
            // and one whose packet 0 never left is not.
            if (header.packetIndex == 0) sequences.push_back(header.frameSequence);
        }
        return sequences;
    }

    test::VideoStreamFixture stream;
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<testing::ScriptedDatagramSink> sink;
    std::shared_ptr<VideoDatagramSender> sender;
    std::vector<std::error_code> errors;
    int dropped = 0;
};

TEST(VideoDatagramSenderPacing, DelayIsTheWireTimeLeftAtTheRate) {
    struct Case {
        std::int64_t bytes, rate;
        std::uint64_t elapsed, expected;
    };
    // The delay is bytes * 8 / rate in nanoseconds, less the time already elapsed and never below
    // zero: 14,400 bytes are 115,200 bits, which take 1,920,000 ns at 60 Mbit/s, and 20,000 ns
    // elapsed leave 1,900,000. The rate is held between 500,000 and 100,000,000, so one byte at
    // rate 1 gives 8 / 500,000 s = 16,000 ns and at a rate of 1,000,000,000 gives 80 ns. A result
    // too large for the type saturates instead of wrapping.
    const Case cases[] = {
        {0, 60'000'000, 0, 0},
        {-5, 60'000'000, 0, 0},
        {14'400, 60'000'000, 0, 1'920'000},
        {14'400, 60'000'000, 20'000, 1'900'000},
        {14'400, 60'000'000, 1'920'000, 0},
        {14'400, 60'000'000, 5'000'000, 0},
        {14'400, 40'000'000, 0, 2'880'000},
        {14'400, 100'000'000, 0, 1'152'000},
        {1, 1, 0, 16'000},
        {1, 1'000'000'000, 0, 80},
        {3, 7'000'000, 0, 3'429},  // rounded up
        {std::numeric_limits<std::int64_t>::max(), 500'000, 0,
         std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VideoDatagramSender::pacingDelay(c.bytes, c.rate, c.elapsed), c.expected)
            << c.bytes << " bytes at " << c.rate;
    }
    // Pacing runs at twice the bitrate, held between 40 and 100 Mbit/s: 30 gives 60, 10 would give
    // 20 and is raised to 40, 80 would give 160 and is lowered to 100. The largest input shows
    // that the doubling must not overflow.
    EXPECT_EQ(VideoDatagramSender::pacingRate(10'000'000), 40'000'000);
    EXPECT_EQ(VideoDatagramSender::pacingRate(19'999'999), 40'000'000);
    EXPECT_EQ(VideoDatagramSender::pacingRate(20'000'000), 40'000'000);
    EXPECT_EQ(VideoDatagramSender::pacingRate(30'000'000), 60'000'000);
    EXPECT_EQ(VideoDatagramSender::pacingRate(80'000'000), 100'000'000);
    EXPECT_EQ(VideoDatagramSender::pacingRate(std::numeric_limits<std::int64_t>::max()),
              100'000'000);
}

TEST_F(DatagramSender, ThirteenPacketsLeaveAsTwelveAndOne) {
    sendFrame(1, 13, true);
    EXPECT_EQ(sink->batchSizes, (std::vector<std::size_t>{12, 1}));
    EXPECT_EQ(sink->datagrams.size(), 13u);
    // The sink joins header, payload and tag, so this also proves that the three parts add up to
    // the packet's own encoding.
    EXPECT_EQ(sink->datagrams[0], frame(1, 13, true)[0].encoded());
    sendFrame(2, 1, true);
    EXPECT_EQ(sink->batchSizes.back(), 1u) << "a one-packet frame is complete at once";
    EXPECT_EQ(sink->starts, 1);
    EXPECT_TRUE(errors.empty());
}

TEST_F(DatagramSender, AWholeFrameLeavesAsItsPacketsWould) {
    // The same frames, packet by packet and whole: the same datagrams in the
    // same batches, the backlog included.
    auto run = [&](bool whole) {
        // The queue is not run until all three frames are in, so the later ones have to pass
        // through the backlog. 13 + 1 + 30 packets make the 44 datagrams checked below.
        makeSender(30'000'000);
        for (auto [sequence, count] :
             {std::pair<std::uint64_t, std::size_t>{1, 13}, {2, 1}, {3, 30}}) {
            const auto packets = frame(sequence, count, true);
            if (whole) {
                EXPECT_TRUE(sender->sendFrame(packets));
            } else {
                for (const auto& packet : packets) sender->send(packet);
            }
        }
        runner->runUntilIdle();
        return std::make_pair(sink->datagrams, sink->batchSizes);
    };
    const auto whole = run(true);
    EXPECT_EQ(whole, run(false));
    EXPECT_EQ(whole.first.size(), 44u);

    // A frame arriving whole while another is half gathered replaces it, as
    // its first packet would.
    makeSender(30'000'000);
    // Only one of three packets arrives, so frame 1 is still incomplete when frame 2 comes in.
    sender->send(frame(1, 3, true)[0]);
    EXPECT_TRUE(sender->sendFrame(frame(2, 2, true)));
    runner->runUntilIdle();
    EXPECT_EQ(sentFrames(), (std::vector<std::uint64_t>{2}));
}

TEST_F(DatagramSender, DeltaBatchesArePacedAndKeyFramesAreNot) {
    struct Case {
        std::int64_t bitrate;
        std::chrono::nanoseconds wait;
    };
    // A batch of 12 datagrams is 14,400 bytes.
    const Case cases[] = {
        {30'000'000, 1'920'000ns}, {10'000'000, 2'000'000ns}, {80'000'000, 1'152'000ns}};
    for (const auto& c : cases) {
        makeSender(c.bitrate);
        sendFrame(1, 24, false);
        ASSERT_EQ(sink->batchSizes.size(), 1u) << c.bitrate;
        // One nanosecond short of the wait nothing may leave; the next nanosecond releases the
        // second batch.
        runner->advance(c.wait - 1ns);
        EXPECT_EQ(sink->batchSizes.size(), 1u) << c.bitrate;
        runner->advance(1ns);
        EXPECT_EQ(sink->batchSizes.size(), 2u) << c.bitrate;
        // The wait after the last batch also holds back the next frame.
        sendFrame(2, 1, true);
        EXPECT_EQ(sink->batchSizes.size(), 2u) << c.bitrate;
        runner->advance(c.wait);
        EXPECT_EQ(sink->batchSizes.size(), 3u) << c.bitrate;
        // After a key frame the next frame starts at once.
        sendFrame(3, 1, false);
        EXPECT_EQ(sink->batchSizes.size(), 4u) << c.bitrate;
    }
    makeSender(30'000'000);
    sendFrame(1, 36, true);
    EXPECT_EQ(sink->batchSizes, (std::vector<std::size_t>{12, 12, 12})) << "unpaced";
}

TEST_F(DatagramSender, FullBacklogDropsDeltasUntilAKeyFrame) {
    sendFrame(1, 24, false);  // on the wire, waiting between its batches
    // Six one-packet deltas fill the backlog. Frame 1 is on the wire and does not count towards
    // it.
    for (std::uint64_t s = 2; s <= 7; ++s) sendFrame(s, 1, false);
    EXPECT_EQ(sender->backlogCount(), 6u);
    // The seventh waiting delta does not fit. It is dropped with one call to onFrameDropped, and
    // from then on only a key frame is accepted.
    sendFrame(8, 1, false);
    EXPECT_EQ(dropped, 1);
    EXPECT_TRUE(sender->isAwaitingKeyFrame());
    sendFrame(9, 1, false);
    EXPECT_EQ(dropped, 1) << "later deltas are dropped without a call";
    sendFrame(10, 1, true);
    EXPECT_FALSE(sender->isAwaitingKeyFrame());
    // The key frame clears out deltas 2 to 7, since the picture can restart from it without them.
    EXPECT_EQ(sender->backlogCount(), 1u);
    runner->advance(100ms);
    EXPECT_EQ(sentFrames(), (std::vector<std::uint64_t>{1, 10}));
}

TEST_F(DatagramSender, KeyFrameReplacesAFullBacklogWithoutACall) {
    sendFrame(1, 24, false);
    for (std::uint64_t s = 2; s <= 7; ++s) sendFrame(s, 1, false);
    sendFrame(8, 1, true);
    // Replacing the backlog is no loss to report: the key frame that onFrameDropped would lead to
    // is already here.
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(sender->backlogCount(), 1u);
    sendFrame(9, 1, false);
    runner->advance(100ms);
    EXPECT_EQ(sentFrames(), (std::vector<std::uint64_t>{1, 8, 9}));
}

TEST_F(DatagramSender, WhileAwaitingAKeyFrameAnIdleSenderDropsDeltasToo) {
    sendFrame(1, 24, false);
    for (std::uint64_t s = 2; s <= 8; ++s) sendFrame(s, 1, false);
    ASSERT_TRUE(sender->isAwaitingKeyFrame());
    // Frame 8 was dropped but 2 to 7 stay valid, because they come before the gap, so they still
    // go out.
    runner->advance(100ms);  // frame 1 and the six waiting frames leave
    ASSERT_FALSE(sender->isSending());
    sendFrame(9, 1, false);
    EXPECT_EQ(sentFrames().back(), 7u)
        << "a delta after the dropped frame would corrupt the picture";
    sendFrame(10, 1, true);
    sendFrame(11, 1, false);
    EXPECT_EQ(sentFrames(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 10, 11}));
    EXPECT_EQ(dropped, 1);
}

TEST_F(DatagramSender, FullSocketBufferWaitsForWritableAndGoesOnWithTheRest) {
    sink->script.push_back({5, std::make_error_code(std::errc::resource_unavailable_try_again)});
    sendFrame(1, 13, true);
    EXPECT_EQ(sink->datagrams.size(), 5u);
    ASSERT_EQ(sink->waiting.size(), 1u);
    sink->releaseWait();
    runner->runUntilIdle();
    // Five of the twelve left, so the remaining seven go out as the rest of that batch. They are
    // not topped up from the eight datagrams still to send, which is why the sizes are 12, 7, 1
    // and not 12, 8.
    EXPECT_EQ(sink->batchSizes, (std::vector<std::size_t>{12, 7, 1}));
    EXPECT_EQ(sink->datagrams.size(), 13u);
    for (std::size_t i = 0; i < 13; ++i) {
        // Packet indexes running from 0 to 12 prove that nothing was repeated or skipped at the
        // point of the partial send.
        EXPECT_EQ(sink->sentHeaders()[i].packetIndex, i);
    }
    EXPECT_TRUE(errors.empty()) << "a full buffer is backpressure, not an error";
    EXPECT_EQ(dropped, 0);
}

TEST_F(DatagramSender, NoBufferSpaceRetriesAfterAShortTimer) {
    sink->script.push_back({3, std::make_error_code(std::errc::no_buffer_space)});
    sink->script.push_back({0, std::make_error_code(std::errc::no_buffer_space)});
    sendFrame(1, 12, true);
    EXPECT_EQ(sink->datagrams.size(), 3u);
    EXPECT_TRUE(sink->waiting.empty()) << "the socket stays writable: a wait would spin";
    // The first retry meets the second scripted error and sends nothing; the second finds the
    // script empty and sends the other nine.
    runner->advance(VideoDatagramSender::kNoBufferSpaceRetryDelay);
    EXPECT_EQ(sink->datagrams.size(), 3u);
    runner->advance(VideoDatagramSender::kNoBufferSpaceRetryDelay);
    EXPECT_EQ(sink->datagrams.size(), 12u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(DatagramSender, RefusedSendIsAnErrorAndCutsTheFrame) {
    sink->script.push_back({4, std::make_error_code(std::errc::connection_refused)});
    sendFrame(1, 13, true);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], std::errc::connection_refused);
    EXPECT_EQ(dropped, 1) << "the receiver lost the frame";
    EXPECT_EQ(sink->batchSizes.size(), 1u) << "the rest of the frame is not sent";
    // The cut frame leaves the sender waiting for a key frame, so delta 2 is dropped, while key
    // frame 3 and the delta after it pass. Frame 1 is in the list because its packet 0 was among
    // the four sent.
    sendFrame(2, 1, false);
    sendFrame(3, 2, true);
    sendFrame(4, 1, false);
    EXPECT_EQ(sentFrames(), (std::vector<std::uint64_t>{1, 3, 4}));
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(DatagramSender, FailedWaitCutsTheFrameToo) {
    sink->script.push_back({0, std::make_error_code(std::errc::resource_unavailable_try_again)});
    sendFrame(1, 3, false);
    sendFrame(2, 1, false);  // waits in the backlog behind the cut frame
    sink->releaseWait(std::make_error_code(std::errc::connection_refused));
    runner->runUntilIdle();
    EXPECT_EQ(errors.size(), 1u);
    // One call covers both frames: the waiting delta goes with the cut one, without a call of its
    // own.
    EXPECT_EQ(dropped, 1);
    EXPECT_TRUE(sentFrames().empty()) << "the waiting delta refers to the cut frame";
}

TEST_F(DatagramSender, CancelEndsItOnceAndSilently) {
    sendFrame(1, 24, false);
    sender->cancel();
    sender->cancel();
    EXPECT_EQ(sink->cancels, 1);
    // Long enough for the second batch of frame 1, had its timer still counted. Neither that batch
    // nor a frame sent after the cancel may reach the sink, and the unsent rest is not reported as
    // a drop.
    runner->advance(100ms);
    sendFrame(2, 1, true);
    EXPECT_EQ(sink->batchSizes.size(), 1u);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(dropped, 0);
}

TEST_F(DatagramSender, IncompleteFrameIsDiscardedByTheNextOne) {
    auto first = frame(1, 3, true);
    sender->send(first[0]);
    sender->send(first[1]);
    sendFrame(2, 2, true);
    EXPECT_EQ(sentFrames(), (std::vector<std::uint64_t>{2}));
    // Just the two packets of frame 2: the gathered packets of frame 1 were held back and not sent
    // as they came.
    EXPECT_EQ(sink->datagrams.size(), 2u);
}

TEST_F(DatagramSender, TargetBitrateIsClamped) {
    struct Case {
        std::int64_t initial, update, afterInitial, afterUpdate;
    };
    // Both paths raise 0 to 500,000. An update is also capped at 100,000,000, while the value
    // given at creation is kept at 200,000,000.
    const Case cases[] = {{0, 0, 500'000, 500'000},
                          {200'000'000, 1'000'000'000, 200'000'000, 100'000'000},
                          {30'000'000, 25'000'000, 30'000'000, 25'000'000}};
    for (const auto& c : cases) {
        makeSender(c.initial);
        EXPECT_EQ(sender->targetBitrate(), c.afterInitial);
        sender->updateTargetBitrate(c.update);
        runner->runUntilIdle();
        EXPECT_EQ(sender->targetBitrate(), c.afterUpdate);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
