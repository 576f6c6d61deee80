/*
 * Checks how a frame is cut into tagged packets, with or without a trailing parity packet. Table
 * cases pick a datagram size and frame length, then the data payloads are joined again and must
 * equal the frame, while the parity is recomputed independently. Other tests cover the flags, the
 * limits on frame and datagram size, and the output vector, which is emptied on refusal and keeps
 * its payload buffers when passed in again.
 */
#include "core/video/video_packetizer.hpp"

#include <gtest/gtest.h>

#include "tests/core/video/video_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using F = VideoPacketFlags;

struct Shape {
    std::size_t packets;
    // With parity the second-to-last packet is the final data fragment and the last is the parity.
    // In a one-packet frame all three entries describe the same packet.
    std::vector<std::size_t> payloads;  // the first, second-to-last and last payload lengths
    std::uint16_t finalLength;
};

TEST(VideoPacketizer, CutsFramesIntoTheDocumentedShapes) {
    test::VideoStreamFixture stream;
    struct Case {
        const char* what;
        std::int64_t datagramSize;
        bool fec;
        std::size_t frameBytes;
        Shape expected;
    };
    // A fragment holds the datagram size less 48 bytes of header and tag, so 1,200 leaves 1,152.
    // For 2,500 bytes that gives 1152 + 1152 + 196, and parity adds a fourth packet of 1,152. At
    // 65,583 the fragment is 65,535, the most a 16-bit length can hold, and 70,000 bytes leave
    // 4,465 for the second packet. The final length stays 0 without parity.
    const Case cases[] = {
        {"empty, no parity", 1200, false, 0, {1, {0, 0, 0}, 0}},
        {"empty, parity", 1200, true, 0, {2, {0, 0, 0}, 0}},
        {"one byte", 1200, true, 1, {2, {1, 1, 1}, 1}},
        {"exactly one fragment", 1200, true, 1152, {2, {1152, 1152, 1152}, 1152}},
        {"one fragment and a byte", 1200, true, 1153, {3, {1152, 1, 1152}, 1}},
        {"2,500 bytes", 1200, true, 2500, {4, {1152, 196, 1152}, 196}},
        {"2,500 bytes, no parity", 1200, false, 2500, {3, {1152, 1152, 196}, 0}},
        {"multiple of the fragment", 1200, true, 3456, {4, {1152, 1152, 1152}, 1152}},
        {"datagram 49: one byte a packet", 49, true, 3, {4, {1, 1, 1}, 1}},
        {"datagram 65,583", 65'583, false, 70'000, {2, {65'535, 65'535, 4'465}, 0}},
    };
    for (const auto& c : cases) {
        VideoPacketizer packetizer(c.datagramSize, c.fec, 33'554'432);
        const Bytes frame = test::patterned(c.frameBytes);
        auto packets = packetizer.packetize(frame, stream.streamID, 5, 99, VideoCodec::hevc, true,
                                            stream.authenticator);
        ASSERT_EQ(packets.size(), c.expected.packets) << c.what;
        const std::size_t n = packets.size();
        EXPECT_EQ(packets[0].payload.size(), c.expected.payloads[0]) << c.what;
        EXPECT_EQ(packets[n > 1 ? n - 2 : 0].payload.size(), c.expected.payloads[1]) << c.what;
        EXPECT_EQ(packets[n - 1].payload.size(), c.expected.payloads[2]) << c.what;
        Bytes joined;
        Bytes parity;
        for (std::size_t i = 0; i < n; ++i) {
            const VideoPacket& packet = packets[i];
            EXPECT_FALSE(packet.validate()) << c.what << " #" << i;
            EXPECT_TRUE(stream.authenticator.verify(packet)) << c.what << " #" << i;
            EXPECT_EQ(packet.header.packetIndex, i);
            EXPECT_EQ(packet.header.packetCount, n);
            EXPECT_EQ(packet.header.finalFragmentPayloadLength, c.expected.finalLength) << c.what;
            EXPECT_EQ(packet.header.streamID, stream.streamID);
            EXPECT_EQ(packet.header.frameSequence, 5u);
            EXPECT_EQ(packet.header.presentationTimeNanoseconds, 99u);
            const bool isParity = c.fec && i + 1 == n;
            F expectedFlags{F::keyFrame};
            if (c.fec) expectedFlags.insert(F::fec);
            if (isParity) expectedFlags.insert(F::parity);
            EXPECT_EQ(packet.header.flags, expectedFlags) << c.what << " #" << i;
            if (isParity) {
                parity = packet.payload;
            } else {
                appendBytes(joined, packet.payload);
            }
        }
        EXPECT_EQ(joined, frame) << c.what;
        if (c.fec) {
            // The parity is the XOR of every fragment, shorter ones zero-padded.
            const std::size_t c2 = static_cast<std::size_t>(c.datagramSize) - 48;
            // A frame shorter than one fragment gets a parity of its own length, so one byte
            // yields one parity byte and an empty frame yields none.
            Bytes expected(std::min(c2, frame.size()), 0);
            // Byte j lands in column j % c2 of its fragment: at 1,152 a column, byte 2,304 opens
            // the third fragment and goes into parity byte 0.
            for (std::size_t j = 0; j < frame.size(); ++j) expected[j % c2] ^= frame[j];
            EXPECT_EQ(parity, expected) << c.what;
        }
    }
}

TEST(VideoPacketizer, CodecAndKindSetTheFrameFlags) {
    test::VideoStreamFixture stream;
    VideoPacketizer packetizer(1200, false, 1'000);
    // Ten bytes without parity make a single packet, so its flags show the codec and frame kind
    // with no fec bit mixed in.
    auto flagsOf = [&](VideoCodec codec, bool key) {
        return packetizer.packetize(Bytes(10, 1), 1, 1, 1, codec, key, stream.authenticator)[0]
            .header.flags;
    };
    EXPECT_EQ(flagsOf(VideoCodec::hevc, false), F{});
    EXPECT_EQ(flagsOf(VideoCodec::h264, false), F{F::h264});
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(flagsOf(VideoCodec::h264, true), (F{F::h264, F::keyFrame}));
}

TEST(VideoPacketizer, RefusesWhatCannotBeCut) {
    test::VideoStreamFixture stream;
    struct Case {
        const char* what;
        std::int64_t datagramSize;
        std::int64_t frameLimit;
        std::size_t frameBytes;
        bool accepted;
    };
    // A datagram of 48 leaves no room for payload, and 65,584 would need a fragment length of
    // 65,536. Parity takes one of the 16,384 packets, so the largest frame is 16,383 * 1,152 =
    // 18,873,216 bytes. The 40,000,000 limit is cut to 33,554,432, still above that, so one byte
    // more fails on the packet count.
    const Case cases[] = {
        {"datagram 48", 48, 1000, 1, false},
        {"datagram 65,584", 65'584, 1000, 1, false},
        {"frame over the limit", 1200, 1000, 1001, false},
        {"frame at the limit", 1200, 1000, 1000, true},
        {"negative limit is zero", 1200, -5, 1, false},
        {"negative limit, empty frame", 1200, -5, 0, true},
        {"largest frame at the host's settings", 1200, 40'000'000, 18'873'216, true},
        {"one byte more needs 16,385 packets", 1200, 40'000'000, 18'873'217, false},
    };
    for (const auto& c : cases) {
        VideoPacketizer packetizer(c.datagramSize, true, c.frameLimit);
        // Starts with three packets so that a refusal has something to clear; an empty vector
        // would pass the check below either way.
        std::vector<VideoPacket> out(3);
        auto error = packetizer.packetizeInto(Bytes(c.frameBytes, 0x5A), 1, 1, 1, VideoCodec::hevc,
                                              false, stream.authenticator, out);
        if (c.accepted) {
            EXPECT_FALSE(error) << c.what;
        } else {
            EXPECT_EQ(error, VideoPacketErrorCase::frameTooLarge) << c.what;
            EXPECT_TRUE(out.empty()) << c.what;
            EXPECT_THROW((void)packetizer.packetize(Bytes(c.frameBytes, 0x5A), 1, 1, 1,
                                                    VideoCodec::hevc, false, stream.authenticator),
                         VideoPacketError);
        }
        if (std::string_view(c.what).starts_with("largest")) {
            EXPECT_EQ(out.size(), 16'384u);
        }
    }
    // The requested limit is clamped at both ends: to 33,554,432 above and to zero below.
    EXPECT_EQ(VideoPacketizer(1200, true, 40'000'000).maximumFrameBytes(), 33'554'432);
    EXPECT_EQ(VideoPacketizer(1200, true, -5).maximumFrameBytes(), 0);
}

TEST(VideoPacketizer, ReusesPacketBuffersFromFrameToFrame) {
    test::VideoStreamFixture stream;
    std::vector<VideoPacket> out;
    const Bytes frame(20'000, 3);
    ASSERT_FALSE(stream.packetizer.packetizeInto(frame, 1, 1, 1, VideoCodec::hevc, false,
                                                 stream.authenticator, out));
    std::vector<const std::uint8_t*> buffers;
    for (const auto& packet : out) buffers.push_back(packet.payload.data());
    // The second frame has the same length but other content, so the payload sizes repeat and no
    // buffer has to grow. Equal data pointers then show that the packets were refilled in place,
    // which depends on the caller passing the same vector again.
    ASSERT_FALSE(stream.packetizer.packetizeInto(Bytes(20'000, 4), 1, 2, 1, VideoCodec::hevc, false,
                                                 stream.authenticator, out));
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].payload.data(), buffers[i]);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
