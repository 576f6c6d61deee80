// The whole road of one frame, host to receiver: access unit, seal, packets,
// datagrams, and back through parsing, tag check, reassembly, open and parse.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/support/bytes.hpp"
#include "core/video/video_frame_reassembler.hpp"
#include "tests/core/crypto/hex.hpp"
#include "tests/core/video/video_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// The receiver's order: parse, tag, stream id, then reassembly, so that no
// forged packet reaches the window; then open and parse the frame.
class FrameRoadReceiver {
public:
    explicit FrameRoadReceiver(const test::VideoStreamFixture& stream) : stream_(stream) {}

    void deliver(ByteView datagram) {
        auto parsed = VideoPacket::parse(datagram);
        auto* packet = std::get_if<VideoPacket>(&parsed);
        if (!packet || !stream_.authenticator.verify(*packet) ||
            packet->header.streamID != stream_.streamID) {
            ++drops;
            return;
        }
        auto result = reassembler_.receive(*packet, now_ += 1000);
        if (std::holds_alternative<VideoPacketErrorCase>(result)) {
            ++drops;
            return;
        }
        auto* frame = std::get_if<ReassembledVideoFrame>(&result);
        if (!frame) return;
        Bytes plain;
        const Bytes data = VideoFrameMetadata::make(frame->streamID, frame->frameSequence,
                                                    frame->presentationTimeNanoseconds,
                                                    frame->codec, frame->isKeyFrame);
        if (stream_.protector.openInto(frame->data, frame->frameSequence, data, plain)) {
            ++drops;
            return;
        }
        try {
            units.push_back(EncodedAccessUnit::parse(plain));
        } catch (const std::exception&) {
            ++drops;
        }
    }

    std::vector<EncodedAccessUnit> units;
    int drops = 0;

private:
    const test::VideoStreamFixture& stream_;
    VideoFrameReassembler reassembler_{4, 33'554'432};
    std::uint64_t now_ = 0;
};

// Computed once from the fixture's key and token and reviewed by hand: magic,
// version 3, flags fec (0x04; 0x0C on the parity packet), stream 0x1234,
// sequence 7, index i of 4, time 123,456,789 (0x075BCD15), payload 16 and
// final length 16 (the 48-byte sealed frame is three whole fragments), then
// the fragment or parity and the 16-byte tag.
const char* const kGoldenDatagrams[] = {
    "515656310304123400000000000000070000000400000000075bcd150010001041d3257218727e3cd69a796cbe6cea"
    "0bdd5aa81cdfee09a2682a0b7a63ae95a6",
    "515656310304123400000000000000070001000400000000075bcd1500100010bef17611b56d59fc42dd95a6edd646"
    "ebbe83f867492cf6044bcb88e391174df2",
    "515656310304123400000000000000070002000400000000075bcd15001000107d7e9fe7a34cb0de831d4d5075df6f"
    "1d92128e878673f9e0f4bfdba936db8261",
    "51565631030c123400000000000000070003000400000000075bcd1500100010825ccc840e53971e175aa19a2665c3"
    "fd7815cb693ea9b6e334c4ae9d8e6cfd1f",
};

TEST(VideoFrameRoad, GoldenPacketsOfOneSealedFrame) {
    test::VideoStreamFixture stream;
    stream.packetizer = VideoPacketizer(64, true, 33'554'432);
    const EncodedAccessUnit unit{VideoCodec::hevc, false, {}, test::patterned(20, 3)};
    auto packets = stream.packets(unit, 7, 123'456'789);
    ASSERT_EQ(packets.size(), 4u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(hexString(packets[i].encoded()), kGoldenDatagrams[i]) << i;
    }
    FrameRoadReceiver receiver(stream);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        receiver.deliver(test::fromHex(kGoldenDatagrams[i]));
    }
    ASSERT_EQ(receiver.units.size(), 1u);
    EXPECT_EQ(receiver.units[0], unit);
}

// Every mutation of a genuine datagram ends as a counted drop, or, when it
// changed nothing that matters, as the frame that was sealed; the genuine
// packets still deliver every frame.
TEST(VideoFrameRoad, MutatedPacketsAreDroppedAndGenuineFramesStillArrive) {
    test::VideoStreamFixture stream;
    stream.packetizer = VideoPacketizer(200, true, 33'554'432);
    std::mt19937 random(20'261'215);
    const int trials = 400;
    for (int trial = 0; trial < trials; ++trial) {
        const bool key = trial % 5 == 0;
        const EncodedAccessUnit unit =
            key ? test::VideoStreamFixture::keyUnit(700) : test::VideoStreamFixture::deltaUnit(500);
        const std::uint64_t sequence = 100 + static_cast<std::uint64_t>(trial);
        auto packets = stream.packets(unit, sequence, sequence * 16'666'667);
        std::uniform_int_distribution<std::size_t> pick(0, packets.size() - 1);
        Bytes mutated = packets[pick(random)].encoded();
        const std::string what = "trial " + std::to_string(trial);
        switch (random() % 6) {
            case 0:  // one bit anywhere
                mutated[random() % mutated.size()] ^=
                    static_cast<std::uint8_t>(1u << (random() % 8));
                break;
            case 1:  // one byte replaced
                mutated[random() % mutated.size()] = static_cast<std::uint8_t>(random());
                break;
            case 2:  // cut short
                mutated.resize(random() % mutated.size());
                break;
            case 3:  // grown
                mutated.resize(mutated.size() + 1 + random() % 40,
                               static_cast<std::uint8_t>(random()));
                break;
            case 4:  // a forged sequence far ahead, as a flood would send
                for (std::size_t i = 8; i < 16; ++i)
                    mutated[i] = static_cast<std::uint8_t>(random());
                break;
            default:  // a burst of bit flips
                for (int i = 0; i < 8; ++i) {
                    mutated[random() % mutated.size()] ^= static_cast<std::uint8_t>(random());
                }
                break;
        }
        FrameRoadReceiver receiver(stream);
        receiver.deliver(mutated);
        const int dropsBefore = receiver.drops;
        EXPECT_TRUE(receiver.units.empty() || receiver.units[0] == unit) << what;
        EXPECT_TRUE(dropsBefore == 1 ||
                    std::any_of(packets.begin(), packets.end(),
                                [&](const VideoPacket& p) { return p.encoded() == mutated; }))
            << what;
        for (const auto& packet : packets) receiver.deliver(packet.encoded());
        ASSERT_EQ(receiver.units.size(), 1u) << what;
        EXPECT_EQ(receiver.units[0], unit) << what;
        EXPECT_EQ(receiver.drops, dropsBefore) << what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
