/*
 * Checks how captured chunks are timed, filtered and shared between the network broadcaster and
 * local playback. A chunk's presentation time is its capture time plus a lead in milliseconds, and
 * that sum decides whether it is sent or counted as a drop. The fixture wires a real broadcaster
 * to a recording sender and puts the fanout on the same manual clock, so expected times can be
 * computed exactly. Delivery counts only while broadcasting is on, so each test sets that before
 * it expects output.
 */
#include "transport/audio/program_audio_output_fanout.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/transport/audio/audio_transport_support.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
constexpr std::uint64_t kMs = 1'000'000;

class RecordingLocalPlayback final : public ProgramAudioLocalPlayback {
public:
    // Keeps the address of the sample bytes, not the bytes, so that a test can prove sharing. The
    // pointer is for comparison only and means something only while the chunk is alive.
    void schedule(const CapturedProgramAudioChunk& chunk, const Uuid& sessionID,
                  std::uint64_t at) override {
        scheduled.push_back({chunk.pcmS16LE.get(), sessionID, at});
    }
    struct Entry {
        const Bytes* bytes;
        Uuid session;
        std::uint64_t at;
    };
    std::vector<Entry> scheduled;
};

class FanoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        broadcaster = ProgramAudioBroadcaster::create(
            runtime.makeQueue("app.quorvel.audio.broadcast"), clock);
        broadcaster->addEndpoint(DeviceID{Uuid({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})},
                                 sender, test::audioKey(), test::audioToken(), 5, true, 0);
        fanout = std::make_unique<ProgramAudioOutputFanout>(broadcaster, local, clock);
        // Moves uptime well above zero, so that subtracting an age of up to 120 ms cannot wrap
        // below it.
        clock.advance(100s);
    }
    // A negative age gives a capture time in the future. 960 bytes for 240 frames is four bytes
    // per frame.
    CapturedProgramAudioChunk capturedAgo(std::int64_t nanoseconds) {
        return CapturedProgramAudioChunk::make(Bytes(960, 3), 240,
                                               clock.uptimeNanoseconds() - nanoseconds);
    }
    // Presentation times of the audio packets the broadcaster sent.
    std::vector<std::uint64_t> sentTimes() {
        // The answer does not matter: this synchronous call returns after the broadcaster's queue
        // has handled the chunks delivered before it. Without it the snapshot could be taken too
        // early.
        broadcaster->hasEndpoint(DeviceID{});
        std::vector<std::uint64_t> times;
        auto packets = sender->snapshot();
        // Starts at 1 because the first packet is the priming frame sent for a new endpoint, not a
        // delivered chunk.
        for (std::size_t i = 1; i < packets.size(); ++i) {
            times.push_back(packets[i].header.presentationTimeNanoseconds);
        }
        return times;
    }

    IoRuntime runtime{1};
    ManualClock clock;
    std::shared_ptr<test::RecordingSender> sender = std::make_shared<test::RecordingSender>();
    std::shared_ptr<RecordingLocalPlayback> local = std::make_shared<RecordingLocalPlayback>();
    std::shared_ptr<ProgramAudioBroadcaster> broadcaster;
    std::unique_ptr<ProgramAudioOutputFanout> fanout;
};

TEST_F(FanoutTest, FreshnessAndTheTenMillisecondFloorWithCountedDrops) {
    fanout->deliver(capturedAgo(0));  // not broadcasting: ignored, no loss
    EXPECT_EQ(fanout->dropCounts(), ProgramAudioFanoutDropCounts{});
    fanout->setBroadcasting(true);
    const std::uint64_t now = clock.uptimeNanoseconds();
    // With the default lead of 55 ms, 45 ms of age leaves exactly the 10 ms floor, which is still
    // accepted.
    fanout->deliver(capturedAgo(45 * kMs));      // p = now + 10 ms
    fanout->deliver(capturedAgo(45 * kMs + 1));  // 1 ns too late
    // A long lead takes the floor out of play, so the next four chunks test age alone: 120 ms
    // either way passes, and anything further is dropped.
    fanout->setPresentationTiming(500, std::nullopt);
    fanout->deliver(capturedAgo(120 * kMs));
    fanout->deliver(capturedAgo(120 * kMs + 1));
    // The cast keeps the product signed, so that the age is really negative.
    fanout->deliver(capturedAgo(-120 * std::int64_t{kMs}));
    fanout->deliver(capturedAgo(-121 * std::int64_t{kMs}));
    fanout->setPresentationTiming(10, std::nullopt);
    fanout->deliver(capturedAgo(0));
    fanout->deliver(capturedAgo(1));
    // With lead 500 the chunk 120 ms old lands at 500 - 120 = 380 ms, and the one 120 ms ahead at
    // 620 ms.
    EXPECT_EQ(sentTimes(), (std::vector<std::uint64_t>{now + 10 * kMs, now + 380 * kMs,
                                                       now + 620 * kMs, now + 10 * kMs}));
    // Two drops for age and two for the floor; the chunk delivered before broadcasting appears in
    // neither.
    EXPECT_EQ(fanout->dropCounts(), (ProgramAudioFanoutDropCounts{2, 2, 0}));
    EXPECT_TRUE(local->scheduled.empty());
}

TEST_F(FanoutTest, TimingBoundsUseTheCeilingAndKeepOldValuesOnRefusal) {
    // 55.0000001 ms is 55,000,000.1 ns, and the fraction rounds up to a whole nanosecond.
    EXPECT_EQ(ProgramAudioOutputFanout::ceilingNanoseconds(55.0000001), 55'000'001u);
    EXPECT_EQ(ProgramAudioOutputFanout::ceilingNanoseconds(0), 0u);
    // Every ordered comparison with NaN is false, so a plain below-or-above range test would let
    // it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, std::optional<double>> refused[] = {
        {9.99, std::nullopt}, {500.01, std::nullopt},
        {nan, std::nullopt},  {std::numeric_limits<double>::infinity(), std::nullopt},
        {20, -1.0},           {20, 500.01}};
    fanout->setPresentationTiming(30, std::nullopt);
    for (const auto& [lead, delay] : refused) {
        EXPECT_THROW(fanout->setPresentationTiming(lead, delay), ProgramAudioOutputFanoutError);
    }
    // Both limits are inclusive: 10 ms is the shortest lead and 500 ms the longest extra delay.
    EXPECT_NO_THROW(fanout->setPresentationTiming(10, 500.0));
    EXPECT_THROW(fanout->setLocalTarget(Uuid{}, 500.01), ProgramAudioOutputFanoutError);
    fanout->setPresentationTiming(30, std::nullopt);
    fanout->setBroadcasting(true);
    fanout->deliver(capturedAgo(0));
    EXPECT_EQ(sentTimes(), (std::vector<std::uint64_t>{clock.uptimeNanoseconds() + 30 * kMs}));
}

TEST_F(FanoutTest, LocalTargetGetsTheSameBytesAtItsExtraDelay) {
    const Uuid session({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    fanout->setPresentationTiming(55, 300.0);  // no target yet: this delay is lost
    fanout->setLocalTarget(session, 20);
    fanout->setBroadcasting(true);
    // Held in a variable so that its bytes are still alive when their address is compared below.
    const auto chunk = capturedAgo(0);
    fanout->deliver(chunk);
    const std::uint64_t p = chunk.presentationTimeNanoseconds + 55 * kMs;
    EXPECT_EQ(sentTimes(), (std::vector<std::uint64_t>{p}));
    ASSERT_EQ(local->scheduled.size(), 1u);
    // The extra delay is added to the shared presentation time: 55 + 20 = 75 ms after capture.
    EXPECT_EQ(local->scheduled[0].at, p + 20 * kMs);
    EXPECT_EQ(local->scheduled[0].session, session);
    EXPECT_EQ(local->scheduled[0].bytes, chunk.pcmS16LE.get());  // shared, not copied
    fanout->setBroadcasting(false);
    // Switched off, the fanout passes this chunk to neither side, though the local target is still
    // set.
    fanout->deliver(capturedAgo(0));
    fanout->clearLocalTarget();
    fanout->setBroadcasting(true);
    fanout->deliver(capturedAgo(0));
    EXPECT_EQ(local->scheduled.size(), 1u);
    // The second packet is the one sent after the target was cleared: the network side carries on
    // without local playback.
    EXPECT_EQ(sentTimes().size(), 2u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
