/*
 * Drives the reassembler with real packetizer output and checks which frames complete, which
 * packets are ignored or refused, and how many are counted as lost. The fixture cuts frames into
 * packets, and give or feed hands them over one at a time with an advancing clock. Loss is settled
 * only when a frame leaves its stream's window, so many tests send a later frame before draining
 * the estimate. The final test covers the slot that holds the active connection and needs no
 * packets.
 */
#include "core/video/video_frame_reassembler.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/video/active_video_connection_slot.hpp"
#include "tests/core/video/video_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using E = VideoPacketErrorCase;

// Frames cut into 16-byte fragments, so a frame of a few dozen bytes has
// several data packets and a parity packet.
class Reassembly : public ::testing::Test {
protected:
    std::vector<VideoPacket> frame(std::uint64_t sequence, std::size_t bytes = 60,
                                   std::uint16_t streamID = 7, bool fec = true) {
        VideoPacketizer packetizer(64, fec, 1'000'000);
        // Even sequence numbers become key frames and the time is the sequence times 1000, so
        // frame 10 is a key frame at 10,000 ns.
        return packetizer.packetize(frameBytes(sequence, bytes), streamID, sequence,
                                    sequence * 1000, VideoCodec::h264, sequence % 2 == 0,
                                    stream_.authenticator);
    }
    static Bytes frameBytes(std::uint64_t sequence, std::size_t bytes) {
        // The sequence seeds the pattern, so frames with nearby numbers differ in content and a
        // mix-up would show.
        return test::patterned(bytes, static_cast<std::uint8_t>(sequence));
    }
    VideoFrameReassemblyResult give(VideoFrameReassembler& r, const VideoPacket& packet) {
        // The clock moves forward 1000 before each packet, so no two packets of a test arrive at
        // the same time.
        return r.receive(packet, now_ += 1000);
    }
    // Feeds the listed packets; returns the frame completed on the way, if any.
    std::optional<ReassembledVideoFrame> feed(VideoFrameReassembler& r,
                                              const std::vector<VideoPacket>& packets,
                                              std::initializer_list<std::size_t> indices) {
        std::optional<ReassembledVideoFrame> completed;
        for (std::size_t index : indices) {
            auto result = give(r, packets.at(index));
            // Any refusal fails the test here, so packets expected to be refused must go through
            // give and errorOf instead.
            EXPECT_FALSE(std::holds_alternative<E>(result)) << "packet " << index;
            if (auto* done = std::get_if<ReassembledVideoFrame>(&result)) {
                EXPECT_FALSE(completed) << "completed twice";
                completed = *done;
            }
        }
        return completed;
    }
    static bool isNothing(const VideoFrameReassemblyResult& result) {
        // This one result covers packets that were stored while the frame waits, absorbed late or
        // dropped as stale. Tests tell these apart by what later packets and the loss estimate
        // show.
        return std::holds_alternative<std::monostate>(result);
    }
    static std::optional<E> errorOf(const VideoFrameReassemblyResult& result) {
        if (auto* error = std::get_if<E>(&result)) return *error;
        return std::nullopt;
    }

    test::VideoStreamFixture stream_;
    std::uint64_t now_ = 1'000'000;
};

TEST_F(Reassembly, CapacitiesFollowTheRequestedFrameCount) {
    struct Case {
        std::int64_t requested;
        std::size_t pending, observations, retired, streams;
    };
    // The pending count is held between 1 and 8. Observations are twice that but at least 8,
    // retired frames are twice the observations, and tracked streams equal the observations. A
    // request for 6 gives 6, 12, 24 and 12, and 20 is cut to 8, giving 8, 16, 32 and 16.
    const Case cases[] = {{0, 1, 8, 16, 8}, {-3, 1, 8, 16, 8},  {3, 3, 8, 16, 8},
                          {4, 4, 8, 16, 8}, {6, 6, 12, 24, 12}, {20, 8, 16, 32, 16}};
    for (const auto& c : cases) {
        VideoFrameReassembler r(c.requested, 100);
        EXPECT_EQ(r.maximumPendingFrames(), c.pending) << c.requested;
        EXPECT_EQ(r.maximumRecentObservations(), c.observations) << c.requested;
        EXPECT_EQ(r.maximumRetiredFrames(), c.retired) << c.requested;
        EXPECT_EQ(r.maximumTrackedStreams(), c.streams) << c.requested;
    }
    // The byte limit is clamped as well: a negative one becomes 0, and a larger one stops at
    // 33,554,432.
    EXPECT_EQ(VideoFrameReassembler(4, -1).maximumFrameBytes(), 0u);
    EXPECT_EQ(VideoFrameReassembler(4, 40'000'000).maximumFrameBytes(), 33'554'432u);
}

// A 60-byte frame: data packets 0..3 (16, 16, 16, 12 bytes) and parity 4.
TEST_F(Reassembly, RebuildsAnyOneLostPacketAndAbsorbsItLate) {
    for (std::size_t lost = 0; lost < 5; ++lost) {
        VideoFrameReassembler r(4, 1'000'000);
        auto packets = frame(10);
        ASSERT_EQ(packets.size(), 5u);
        std::optional<ReassembledVideoFrame> done;
        for (std::size_t i = 0; i < 5; ++i) {
            if (i == lost) continue;
            auto result = give(r, packets[i]);
            if (auto* frame = std::get_if<ReassembledVideoFrame>(&result)) done = *frame;
        }
        ASSERT_TRUE(done) << "lost " << lost;
        EXPECT_EQ(done->data, frameBytes(10, 60)) << "lost " << lost;
        // Losing any of packets 0 to 3 needs one rebuild from parity. When parity itself is lost,
        // the four data packets are enough and nothing is recovered.
        EXPECT_EQ(done->recoveredPacketCount, lost < 4 ? 1 : 0) << "lost " << lost;
        EXPECT_EQ(done->codec, VideoCodec::h264);
        EXPECT_TRUE(done->isKeyFrame);
        EXPECT_EQ(done->presentationTimeNanoseconds, 10'000u);
        EXPECT_EQ(done->streamID, 7);
        // The late packet closes the frame's observation: nothing is lost.
        EXPECT_TRUE(isNothing(give(r, packets[lost])));
        // Frame 14 is four ahead of 10 and pushes it out of the window of four, which is when a
        // missing packet would be counted.
        feed(r, frame(14), {0, 1, 2, 3});
        EXPECT_EQ(r.drainEstimatedPacketLoss(), 0u) << "lost " << lost;
    }
}

TEST_F(Reassembly, CountsALostPacketWhenItsFrameLeavesTheWindow) {
    VideoFrameReassembler r(4, 1'000'000);
    auto packets = frame(10);
    // Parity stands in for packet 1, so the frame is delivered while that packet is still
    // outstanding. Delivery alone must not count it as lost, since it may just be late.
    ASSERT_TRUE(feed(r, packets, {0, 2, 3, 4}));
    EXPECT_EQ(r.drainEstimatedPacketLoss(), 0u);
    feed(r, frame(13), {0, 1, 2, 3});
    EXPECT_EQ(r.drainEstimatedPacketLoss(), 0u) << "13 - 10 is still inside the window";
    feed(r, frame(14), {0, 1, 2, 3});
    EXPECT_EQ(r.drainEstimatedPacketLoss(), 1u);
    // Draining hands over the count and sets it back to zero, so a loss is reported once.
    EXPECT_EQ(r.drainEstimatedPacketLoss(), 0u);
    // The frame is retired: its missing packet is no longer taken.
    EXPECT_TRUE(isNothing(give(r, packets[1])));
}

TEST_F(Reassembly, TwoLossesLoseTheFrameAndCountBoth) {
    VideoFrameReassembler r(4, 1'000'000);
    // Packets 1 and 2 are missing, and one parity packet can rebuild only one of them.
    EXPECT_FALSE(feed(r, frame(10), {0, 3, 4}));
    feed(r, frame(14), {0, 1, 2, 3});
    EXPECT_EQ(r.drainEstimatedPacketLoss(), 2u);
}

TEST_F(Reassembly, ParityAfterAllDataIsAbsorbed) {
    VideoFrameReassembler r(4, 1'000'000);
    auto packets = frame(10);
    auto done = feed(r, packets, {3, 1, 0, 2});
    ASSERT_TRUE(done) << "complete at its last data packet, in any order";
    EXPECT_EQ(done->recoveredPacketCount, 0);
    // The frame is already delivered, so late parity must neither deliver it again nor leave a
    // loss behind.
    EXPECT_TRUE(isNothing(give(r, packets[4])));
    feed(r, frame(14), {0, 1, 2, 3});
    EXPECT_EQ(r.drainEstimatedPacketLoss(), 0u);
}

TEST_F(Reassembly, FrameWithoutParityIsRetiredWhenComplete) {
    VideoFrameReassembler r(4, 1'000'000);
    // 40 bytes make fragments of 16, 16 and 8, and without parity the third packet completes both
    // the frame and its observation.
    auto packets = frame(10, 40, 7, false);
    ASSERT_EQ(packets.size(), 3u);
    ASSERT_TRUE(feed(r, packets, {2, 0, 1}));
    EXPECT_TRUE(isNothing(give(r, packets[1])));
    EXPECT_EQ(r.drainEstimatedPacketLoss(), 0u);
}

TEST_F(Reassembly, DuplicatesAreIgnoredAndConflictsDropTheFrame) {
    VideoFrameReassembler r(4, 1'000'000);
    auto packets = frame(10);
    // The second copy is identical, so feed sees no error and the frame goes on waiting.
    feed(r, packets, {0, 0});
    VideoPacket forged = packets[1];
    feed(r, packets, {1});
    // The copy was made before packet 1 was fed, so the two share a header and differ in one
    // payload byte. That is a conflict and not a duplicate.
    forged.payload[0] ^= 1;
    EXPECT_EQ(errorOf(give(r, forged)), E::conflictingDuplicatePacket);
    // The frame was dropped, not retired: its packets start it afresh.
    EXPECT_TRUE(feed(r, packets, {0, 1, 2, 3}));

    VideoFrameReassembler parity(4, 1'000'000);
    auto other = frame(20);
    // Parity is fed alone, so the conflict must be found by comparing parity with parity, before
    // any data has arrived.
    feed(parity, other, {4});
    VideoPacket forgedParity = other[4];
    forgedParity.payload[3] ^= 1;
    EXPECT_EQ(errorOf(give(parity, forgedParity)), E::conflictingDuplicatePacket);
}

TEST_F(Reassembly, PacketDisagreeingWithItsFrameDropsIt) {
    VideoFrameReassembler r(4, 1'000'000);
    auto packets = frame(10);
    feed(r, packets, {0, 1});
    struct Case {
        const char* what;
        std::function<void(VideoPacketHeader&)> edit;
    };
    const Case cases[] = {
        {"packet count", [](auto& h) { h.packetCount = 6; }},
        {"time", [](auto& h) { h.presentationTimeNanoseconds += 1; }},
        {"key flag", [](auto& h) { h.flags.remove(VideoPacketFlags::keyFrame); }},
        {"final length", [](auto& h) { h.finalFragmentPayloadLength = 16; }},
    };
    for (const auto& c : cases) {
        // A refusal drops the held frame, so each row needs its own reassembler.
        VideoFrameReassembler fresh(4, 1'000'000);
        feed(fresh, packets, {0});
        VideoPacket edited = packets[1];
        c.edit(edited.header);
        // The edited header is still valid by itself, so the refusal can only come from comparing
        // it with the frame already held.
        ASSERT_FALSE(edited.validate()) << c.what;
        EXPECT_EQ(errorOf(give(fresh, edited)), E::inconsistentFrameMetadata) << c.what;
        EXPECT_FALSE(feed(fresh, packets, {2, 3})) << c.what << ": the frame started over";
    }
}

TEST_F(Reassembly, WindowTakesThreeBehindAndDropsFourBehind) {
    VideoFrameReassembler r(4, 1'000'000);
    auto six = frame(6);
    feed(r, six, {0, 1});
    // 10 - 6 = 4 puts frame 6 outside the window. It held two of its five packets, so three are
    // counted.
    feed(r, frame(10), {0});
    EXPECT_EQ(r.drainEstimatedPacketLoss(), 3u) << "frame 6 was abandoned with 3 missing";
    EXPECT_TRUE(isNothing(give(r, six[2])));
    EXPECT_TRUE(feed(r, frame(7), {0, 1, 2, 3})) << "10 - 7 = 3 is inside the window";
    auto stale = frame(5);
    EXPECT_TRUE(isNothing(give(r, stale[0])));
    EXPECT_EQ(r.drainEstimatedPacketLoss(), 0u) << "a stale packet changes nothing";
}

TEST_F(Reassembly, WindowOfOneTakesOnlyTheNewestFrame) {
    // A request for 0 is raised to one pending frame, which makes the window one wide: frame 8 is
    // stale as soon as 9 has been seen.
    VideoFrameReassembler r(0, 1'000'000);
    feed(r, frame(9), {0});
    auto eight = frame(8);
    EXPECT_TRUE(isNothing(give(r, eight[0])));
    // Packet 0 of frame 9 must have survived the stale packet, or these three could not complete
    // the frame.
    EXPECT_TRUE(feed(r, frame(9), {1, 2, 3}));
}

TEST_F(Reassembly, FullTableAbandonsTheOldestFrame) {
    VideoFrameReassembler r(4, 1'000'000);
    // Each stream holds one unfinished frame, and together they fill the four places, because
    // pending frames are limited across all streams.
    for (std::uint16_t stream = 1; stream <= 4; ++stream) feed(r, frame(1, 60, stream), {0});
    feed(r, frame(1, 60, 5), {0});
    EXPECT_EQ(r.drainEstimatedPacketLoss(), 4u) << "stream 1's frame had 4 of 5 missing";
    EXPECT_TRUE(isNothing(give(r, frame(1, 60, 1)[1]))) << "and is retired";
    // Stream 2 still has its packet 0, so only the oldest frame made way.
    EXPECT_TRUE(feed(r, frame(1, 60, 2), {1, 2, 3}));
}

TEST_F(Reassembly, NinthStreamForgetsTheStreamObservedLongestAgo) {
    VideoFrameReassembler r(4, 1'000'000);
    // A window of four frames tracks eight streams. Stream 1 comes first, and the loop below fills
    // the other seven places.
    feed(r, frame(100, 60, 1), {0, 1, 2, 3});
    for (std::uint16_t stream = 2; stream <= 8; ++stream) {
        feed(r, frame(1, 60, stream), {0, 1, 2, 3});
    }
    auto old = frame(50, 60, 1);
    EXPECT_TRUE(isNothing(give(r, old[0]))) << "50 is stale behind 100";
    feed(r, frame(1, 60, 9), {0, 1, 2, 3});
    // A stale packet does not refresh its stream, so stream 1 was the one
    // observed longest ago and the ninth stream pushed it out.
    EXPECT_TRUE(feed(r, old, {0, 1, 2, 3})) << "stream 1 starts afresh at 50";
}

TEST_F(Reassembly, RefusesFramesAboveTheLimit) {
    // Two fragments hold 32 bytes and fit under the limit of 40; the third would bring the total
    // to 48. The limit is thus enforced while fragments arrive, before the frame is complete.
    VideoFrameReassembler r(4, 40);
    auto packets = frame(10);
    EXPECT_FALSE(feed(r, packets, {0, 1}));
    EXPECT_EQ(errorOf(give(r, packets[2])), E::frameTooLarge) << "48 bytes held";
    VideoFrameReassembler tiny(4, 15);
    EXPECT_EQ(errorOf(give(tiny, packets[0])), E::frameTooLarge) << "a 16-byte payload";
    // A frame refused at its first packet leaves no observation, so its other packets are not
    // counted as lost.
    EXPECT_EQ(tiny.drainEstimatedPacketLoss(), 0u);
}

TEST_F(Reassembly, FragmentsOfTheWrongLengthAreRefused) {
    VideoFrameReassembler r(4, 1'000'000);
    auto packets = frame(10);
    // A header-valid packet 1 whose payload is shorter than the parity's.
    VideoPacket shortFragment = packets[1];
    shortFragment.payload.resize(12);
    shortFragment.header.payloadLength = 12;
    ASSERT_FALSE(shortFragment.validate());
    // Parity goes first, so the frame already has a 16-byte parity payload when the 12-byte
    // fragment arrives. Only the last data fragment may be shorter, and packet 1 is not the last.
    feed(r, packets, {4});
    EXPECT_EQ(errorOf(give(r, shortFragment)), E::invalidFECMetadata);
}

TEST_F(Reassembly, InvalidPacketsAreRefusedBeforeAnyState) {
    VideoFrameReassembler r(4, 1'000'000);
    VideoPacket packet = frame(10)[0];
    // The tag is one byte short, so the packet fails its own validation before it is matched to a
    // frame.
    packet.authenticationTag.pop_back();
    EXPECT_EQ(errorOf(give(r, packet)), E::invalidAuthenticationTag);
    packet = frame(10)[0];
    packet.header.packetCount = 0;
    EXPECT_EQ(errorOf(give(r, packet)), E::invalidPacketCount);
}

// replace installs a connection and returns the one it displaced, and clear returns what it
// removed, or null when the argument is not the connection held. The caller can thus tell from the
// result whether there is a connection left to close.
TEST(ActiveVideoConnectionSlot, ClearsOnlyTheConnectionItHolds) {
    ActiveVideoConnectionSlot<int> slot;
    auto first = std::make_shared<int>(1);
    auto second = std::make_shared<int>(2);
    EXPECT_EQ(slot.replace(first), nullptr);
    EXPECT_EQ(slot.clear(second), nullptr);
    EXPECT_EQ(slot.current(), first);
    // A null argument matches nothing and leaves the held connection in place.
    EXPECT_EQ(slot.clear(nullptr), nullptr);
    EXPECT_EQ(slot.replace(second), first);
    EXPECT_EQ(slot.clear(first), nullptr) << "a stale close must not clear its successor";
    EXPECT_EQ(slot.clear(second), second);
    EXPECT_EQ(slot.current(), nullptr);
    // Clearing the same connection again finds an empty slot and returns null, so repeated close
    // notices do no harm.
    EXPECT_EQ(slot.clear(second), nullptr);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
