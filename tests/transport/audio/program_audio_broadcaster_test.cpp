/*
 * Checks how captured audio becomes numbered, timed and sealed packets for several receivers. A
 * chunk passes through the broadcaster's serial queue, is cut into blocks of at most 240 frames,
 * and goes to each enabled receiver with that receiver's delay and next sequence number; recording
 * senders keep the packets for inspection. Because the work happens on the queue, a test settles
 * it before reading packets or errors. Faults come back through onError, with a receiver where one
 * is concerned, while wrong calls throw.
 */
#include "transport/audio/program_audio_broadcaster.hpp"

#include <gtest/gtest.h>

#include <future>
#include <limits>

#include "tests/transport/audio/audio_transport_support.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using E = ProgramAudioBroadcasterErrorCase;

// The first byte alone sets the ids apart. No test adds receiver(0), so it can serve as the
// unknown id in settle().
DeviceID receiver(std::uint8_t n) {
    return DeviceID{Uuid({n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})};
}

// Makes 4 bytes per frame, that is two 16-bit channels. The byte pattern i * 7 repeats after 256
// bytes, and a 240-frame block is 960 bytes, which is not a multiple of that, so a block cut at a
// neighbour's offset would not match.
CapturedProgramAudioChunk chunk(std::int64_t frames, std::uint64_t captured = 0) {
    Bytes pcm(static_cast<std::size_t>(frames) * 4);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>(i * 7);
    return CapturedProgramAudioChunk::make(std::move(pcm), frames, captured);
}

class BroadcasterTest : public ::testing::Test {
protected:
    void SetUp() override {
        broadcaster = ProgramAudioBroadcaster::create(
            runtime.makeQueue("app.quorvel.audio.broadcast"), clock);
        // Errors arrive on the queue's thread while the test reads them on its own, hence the
        // lock.
        broadcaster->onError = [this](std::optional<DeviceID> who, ProgramAudioBroadcastFailure f) {
            std::lock_guard guard(lock);
            errors.emplace_back(who, f);
        };
    }
    // Adds an endpoint with a recording sender and the shared test key and token. Calling it again
    // with the same id replaces the endpoint, which the numbering test relies on.
    std::shared_ptr<test::RecordingSender> add(DeviceID id, double delay = 0, bool enabled = true,
                                               std::uint16_t stream = 5) {
        auto sender = std::make_shared<test::RecordingSender>();
        broadcaster->addEndpoint(id, sender, test::audioKey(), test::audioToken(), stream, enabled,
                                 delay);
        return sender;
    }
    // The queue is serial: a synchronous call waits for everything before it.
    void settle() { broadcaster->hasEndpoint(receiver(0)); }
    // Returns the errors so far and empties the list, so each call reports just what happened
    // since the last. The queue is settled before the lock is taken: waiting with the lock held
    // would block an onError that needs it, and neither side could go on.
    std::vector<std::pair<std::optional<DeviceID>, ProgramAudioBroadcastFailure>> takeErrors() {
        settle();
        std::lock_guard guard(lock);
        return std::exchange(errors, {});
    }

    // Declared first and so destroyed last, after the broadcaster that works on a queue made by
    // it.
    IoRuntime runtime{1};
    ManualClock clock;
    std::shared_ptr<ProgramAudioBroadcaster> broadcaster;
    std::mutex lock;
    std::vector<std::pair<std::optional<DeviceID>, ProgramAudioBroadcastFailure>> errors;
};

TEST_F(BroadcasterTest, CutsChunksIntoTruncatedBlockOffsetsWithGaplessNumbering) {
    auto sender = add(receiver(1));
    broadcaster->setBroadcasting(true);
    const std::uint64_t p = 5'000'000'000;
    broadcaster->broadcast(chunk(1000), p);
    broadcaster->broadcast(chunk(241), p + 100'000'000);
    settle();
    const auto packets = sender->snapshot();
    // One priming packet, then 1000 frames as four blocks of 240 and one of 40, then 241 frames as
    // 240 and 1. A remainder is sent as a short block at once and not held back for the next
    // chunk.
    ASSERT_EQ(packets.size(), 1u + 5 + 2);
    const auto& priming = packets[0].header;
    // Adding an endpoint sends this packet by itself. It takes sequence number 0, so audio starts
    // at 1, and it is stamped with the clock's now because it belongs to no chunk.
    EXPECT_EQ(priming.sequence, 0u);
    EXPECT_EQ(priming.flags, ProgramAudioPacketFlags::primingFrame);
    EXPECT_EQ(priming.frameCount, 1);
    EXPECT_EQ(priming.presentationTimeNanoseconds, clock.uptimeNanoseconds());
    const std::uint16_t frames[] = {240, 240, 240, 240, 40, 240, 1};
    // 240 frames at 48 kHz last 5 ms, so blocks step by 5,000,000 ns from their own chunk's time.
    // The second chunk starts again at p + 100 ms; nothing is carried over from the first.
    const std::uint64_t times[] = {p,
                                   p + 5'000'000,
                                   p + 10'000'000,
                                   p + 15'000'000,
                                   p + 20'000'000,
                                   p + 100'000'000,
                                   p + 105'000'000};
    const ProgramAudioPacketProtector opener(test::audioKey(), test::audioToken());
    const Bytes source = *chunk(1000).pcmS16LE;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < 7; ++i) {
        const auto& header = packets[i + 1].header;
        EXPECT_EQ(header.sequence, i + 1);
        EXPECT_TRUE(header.flags.isEmpty());
        EXPECT_EQ(header.frameCount, frames[i]);
        EXPECT_EQ(header.presentationTimeNanoseconds, times[i]);
        // The first five packets make up the 1000-frame chunk. Their opened contents are compared
        // at a running offset (0, 960, 1920, 2880, 3840 bytes), so a lost or repeated frame
        // between blocks would show.
        if (i < 5) {
            const Bytes plain = std::get<Bytes>(opener.open(packets[i + 1]));
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), source.begin() + offset));
            offset += plain.size();
        }
    }
    // 48,240 frames are exactly 1.005 s, yet the expected offset is 1 ns short of 1,005,000,000:
    // it is truncated from an inexact value. Rounding instead would change the timestamps and fail
    // here.
    EXPECT_EQ(ProgramAudioBroadcaster::blockOffsetNanoseconds(48'240), 1'004'999'999u);
    EXPECT_TRUE(takeErrors().empty());
}

TEST_F(BroadcasterTest, MalformedChunksAreReportedOnlyWhileBroadcastingToSomeone) {
    broadcaster->setBroadcasting(true);
    // The chunk is malformed, but with no receiver there is nothing to send and nothing is
    // reported.
    broadcaster->broadcast(chunk(0), 1);
    EXPECT_TRUE(takeErrors().empty());  // no endpoint yet
    auto sender = add(receiver(1));
    auto bad = [&](std::int64_t frames, std::size_t bytes) {
        return CapturedProgramAudioChunk::make(Bytes(bytes, 1), frames, 0);
    };
    // In turn: no frames, one frame too few bytes (3996 / 4 = 999), one too many (1001), a
    // negative count, and a count whose size in bytes does not fit 64 bits. The last must be
    // refused without trusting the multiplication.
    for (auto c : {bad(0, 0), bad(1000, 3996), bad(1000, 4004), bad(-1, 4),
                   bad(std::numeric_limits<std::int64_t>::max(), 4)}) {
        broadcaster->broadcast(c, 1'000);
    }
    const auto errors = takeErrors();
    ASSERT_EQ(errors.size(), 5u);
    for (const auto& [who, failure] : errors) {
        // The fault lies in the chunk and not with a receiver, so the report names none, and it
        // comes once per chunk.
        EXPECT_FALSE(who);
        EXPECT_EQ(std::get<SystemAudioCaptureErrorCase>(failure),
                  SystemAudioCaptureErrorCase::malformedSampleBuffer);
    }
    broadcaster->setBroadcasting(false);
    broadcaster->broadcast(bad(0, 0), 1'000);
    broadcaster->broadcast(chunk(240), 1'000);
    EXPECT_TRUE(takeErrors().empty());
    // Just the priming packet from adding the endpoint: the malformed chunks sent nothing, and
    // neither did the valid one after broadcasting was switched off.
    EXPECT_EQ(sender->snapshot().size(), 1u);
}

TEST_F(BroadcasterTest, DelaysPerReceiverAndOverflowSkipsOnlyThatReceiver) {
    auto first = add(receiver(1), 0);
    auto second = add(receiver(2), 20);
    broadcaster->setBroadcasting(true);
    broadcaster->broadcast(chunk(240), 7'000'000'000);
    settle();
    EXPECT_EQ(first->snapshot().at(1).header.presentationTimeNanoseconds, 7'000'000'000u);
    EXPECT_EQ(second->snapshot().at(1).header.presentationTimeNanoseconds, 7'020'000'000u);
    // Near the top of the range only the delayed receiver overflows.
    broadcaster->broadcast(chunk(240), UINT64_MAX - 10'000'000);
    const auto errors = takeErrors();
    ASSERT_EQ(errors.size(), 2u);  // first: above 2^63 - 1, refused by the header
    std::map<DeviceID, ProgramAudioBroadcastFailure> byReceiver;
    for (const auto& [who, failure] : errors) byReceiver.emplace(*who, failure);
    EXPECT_EQ(std::get<ProgramAudioErrorCase>(byReceiver.at(receiver(1))),
              ProgramAudioErrorCase::invalidPresentationTime);
    EXPECT_EQ(std::get<E>(byReceiver.at(receiver(2))), E::presentationTimeOverflow);
    // No sequence number was used by the skipped blocks.
    broadcaster->broadcast(chunk(4), 8'000'000'000);
    settle();
    // Number 0 was the priming packet and 1 the first block, so 2 here means the failed blocks
    // left no gap that a receiver could mistake for loss.
    EXPECT_EQ(first->snapshot().back().header.sequence, 2u);
    EXPECT_EQ(second->snapshot().back().header.sequence, 2u);
}

TEST_F(BroadcasterTest, DelayConversionAndValidation) {
    using B = ProgramAudioBroadcaster;
    // Delays are given in milliseconds from 0 to 500 with both ends included; negative zero counts
    // as 0. 0.0000025 ms is 2.5 ns and gives 3, where rounding halves to even would give 2. Values
    // outside the range or not finite give no result instead of being clamped.
    EXPECT_EQ(B::presentationDelayNanoseconds(500), 500'000'000u);
    EXPECT_EQ(B::presentationDelayNanoseconds(-0.0), 0u);
    EXPECT_EQ(B::presentationDelayNanoseconds(0.0000025), 3u);
    for (double bad : {500.000001, -1.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(B::presentationDelayNanoseconds(bad)) << bad;
    }
    // Changing an unknown endpoint is an error that throws at the caller, while removing one is
    // allowed, so cleanup code may remove twice.
    try {
        broadcaster->setPresentationDelay(10, receiver(3));
        ADD_FAILURE();
    } catch (const ProgramAudioBroadcasterError& error) {
        EXPECT_EQ(error.errorCase(), E::unknownEndpoint);
    }
    EXPECT_THROW(broadcaster->setEndpointEnabled(true, receiver(3)), ProgramAudioBroadcasterError);
    broadcaster->removeEndpoint(receiver(3));  // nothing happens
    auto sender = std::make_shared<test::RecordingSender>();
    EXPECT_THROW(broadcaster->addEndpoint(receiver(3), sender, test::audioKey(), test::audioToken(),
                                          5, true, 500.5),
                 ProgramAudioBroadcasterError);
    EXPECT_THROW(
        broadcaster->addEndpoint(receiver(3), sender, test::audioKey(), Bytes(15, 0), 5, true, 0),
        ProgramAudioError);
    // Sealing refuses stream 0: nothing is installed and the sender is cancelled.
    EXPECT_THROW(broadcaster->addEndpoint(receiver(3), sender, test::audioKey(), test::audioToken(),
                                          0, true, 0),
                 ProgramAudioError);
    // The same sender went through three refused calls. One cancel in total means that the bad
    // delay and the 15-byte token were turned down without touching it.
    EXPECT_EQ(sender->cancels, 1);
    EXPECT_FALSE(broadcaster->hasEndpoint(receiver(3)));
}

TEST_F(BroadcasterTest, NumberingSurvivesRemovalReplacementAndDisabling) {
    auto first = add(receiver(1));
    broadcaster->setBroadcasting(true);
    // The priming packet took 0 and these nine blocks take 1 to 9. After the removal the
    // receiver's next packet is therefore number 10: the count belongs to the receiver's id and
    // outlives its endpoint.
    for (int i = 0; i < 9; ++i) broadcaster->broadcast(chunk(240), 1'000'000'000);
    broadcaster->removeEndpoint(receiver(1));
    EXPECT_EQ(first->cancels, 1);
    auto second = add(receiver(1));
    EXPECT_EQ(second->snapshot().at(0).header.sequence, 10u);
    // Replacing without removing cancels the old sender; its reports are ignored.
    int drops = 0;
    broadcaster->onPacketDropped = [&](DeviceID) { ++drops; };
    auto third = add(receiver(1));
    EXPECT_EQ(second->cancels, 1);
    EXPECT_EQ(third->snapshot().at(0).header.sequence, 11u);
    // Reports from the replaced sender must not be charged to its successor under the same id. Of
    // the three reports here just the drop from the third sender gets through.
    second->onPacketDropped();
    second->onError(std::make_error_code(std::errc::broken_pipe));
    third->onPacketDropped();
    settle();
    EXPECT_EQ(drops, 1);
    EXPECT_TRUE(takeErrors().empty());
    // A disabled endpoint stays installed but receives nothing and uses up no number: after the
    // priming packet with 11, the block sent once it is enabled again is 12.
    broadcaster->setEndpointEnabled(false, receiver(1));
    broadcaster->broadcast(chunk(240), 1'000'000'000);
    broadcaster->setEndpointEnabled(true, receiver(1));
    broadcaster->broadcast(chunk(240), 1'000'000'000);
    settle();
    ASSERT_EQ(third->snapshot().size(), 2u);
    EXPECT_EQ(third->snapshot().at(1).header.sequence, 12u);
    broadcaster->removeAllEndpoints();
    EXPECT_FALSE(broadcaster->hasEndpoint(receiver(1)));
    EXPECT_EQ(third->cancels, 1);
}

// Without an explicit time, the lead time is added to the later of now and the chunk's capture
// time. The lead itself is clamped to between 10 and 500 ms, not refused.
TEST_F(BroadcasterTest, LeadTimeFormUsesNowOrTheCaptureTime) {
    auto sender = add(receiver(1));
    broadcaster->setBroadcasting(true);
    broadcaster->setPresentationLeadTime(0);  // at least 10 ms
    const std::uint64_t now = clock.uptimeNanoseconds();
    broadcaster->broadcast(chunk(4, now - 50'000'000));
    broadcaster->setPresentationLeadTime(1000);  // at most 500 ms
    broadcaster->broadcast(chunk(4, now + 30'000'000));
    settle();
    const auto packets = sender->snapshot();
    ASSERT_EQ(packets.size(), 3u);
    // Captured 50 ms ago plus a lead of 10 ms would be 40 ms in the past, so now is the base and
    // the result is now + 10 ms. The second chunk lies 30 ms ahead, and its own time plus 500 ms
    // gives now + 530 ms.
    EXPECT_EQ(packets[1].header.presentationTimeNanoseconds, now + 10'000'000);
    EXPECT_EQ(packets[2].header.presentationTimeNanoseconds, now + 530'000'000);
}

// A synchronous call from the broadcaster's own queue would wait for itself
// forever; debug builds stop at it instead.
#ifndef NDEBUG
TEST(BroadcasterDeathTest, SynchronousCallFromItsOwnQueueStops) {
    // This style runs the child by starting the test binary again instead of continuing from a
    // bare fork, which suits code that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The call is posted to the queue's thread, so the child must stay alive until that thread
    // reaches it; the wait on a promise that nobody fulfils does this. Its 20 s limit bounds the
    // wait if the expected stop never comes.
    EXPECT_DEATH(
        {
            IoRuntime runtime(1);
            ManualClock clock;
            auto queue = runtime.makeQueue("app.quorvel.audio.broadcast");
            auto broadcaster = ProgramAudioBroadcaster::create(queue, clock);
            std::promise<void> never;
            queue->post([broadcaster] { broadcaster->hasEndpoint(receiver(1)); });
            never.get_future().wait_for(std::chrono::seconds(20));
        },
        "synchronous call from the broadcast queue");
}
#endif

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
