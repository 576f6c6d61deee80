/*
 * Exercises ControlFrameReader over frames built by hand: a four-byte big-endian length, a flag
 * byte, then the body. feed() plays the part of the socket, asking next() first, then filling
 * space() and calling commit() when the reader wants more, or calling consume() after each
 * finished frame. The tests vary how the same bytes are cut into reads, and check what the reader
 * reports for partial frames, refused lengths and a limit that changes halfway through a frame.
 */
#include "transport/control/control_frame_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/support/big_endian.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr std::uint32_t kLimit = 16'384;

Bytes frame(std::uint8_t flag, std::string_view body) {
    Bytes out;
    // The length counts the flag as well as the body, so "hello" is sent with length 6 and takes
    // 10 bytes in all.
    appendBigEndian(out, static_cast<std::uint32_t>(body.size() + 1));
    out.push_back(flag);
    appendBytes(out, asBytes(body));
    return out;
}

Bytes concat(std::initializer_list<Bytes> pieces) {
    Bytes out;
    for (const auto& piece : pieces) appendBytes(out, piece);
    return out;
}

// Feeds `bytes` in reads of at most `step` bytes, each no larger than the
// room the reader offers, and collects every frame the reader hands out
// (flag, then body as text) until it wants more or refuses a length.
struct Feed {
    std::vector<std::string> frames;
    bool invalidLength = false;
    // Overwritten at each Incomplete, so after a refused length it still holds the previous one,
    // or the initial value if there was none.
    ControlFrameReader::Incomplete last{0, false};
};

Feed feed(ControlFrameReader& reader, ByteView bytes, std::size_t step,
          std::uint32_t limit = kLimit) {
    Feed out;
    std::size_t offset = 0;
    while (true) {
        // Asked before any bytes are offered, so frames already held come out first and the
        // function returns only once the reader has nothing more to give.
        auto next = reader.next(limit);
        if (std::holds_alternative<ControlFrameReader::InvalidLength>(next)) {
            out.invalidLength = true;
            return out;
        }
        if (auto* frame = std::get_if<ControlFrameReader::Frame>(&next)) {
            // The body is copied into a string before consume() lets go of the frame.
            out.frames.push_back(std::to_string(frame->flag) + ":" +
                                 std::string(frame->body.begin(), frame->body.end()));
            reader.consume();
            continue;
        }
        out.last = std::get<ControlFrameReader::Incomplete>(next);
        if (offset == bytes.size()) return out;
        auto space = reader.space();
        // Each pass must move at least one byte or the loop would not end, so `step` must be above
        // zero.
        auto count = std::min({step, space.size(), bytes.size() - offset});
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, space.begin());
        reader.commit(count);
        offset += count;
    }
}

TEST(ControlFrameReader, TakesEveryFrameOutOfOneReadAndAFrameSplitOverManyReads) {
    const std::string large(20'000, 'x');
    const Bytes bytes =
        concat({frame(0, "{\"a\":1}"), frame(1, "sealed"), frame(0, "z"), frame(1, large)});
    const std::vector<std::string> expected{"0:{\"a\":1}", "1:sealed", "0:z", "1:" + large};
    struct Row {
        const char* what;
        std::size_t step;
    };
    for (const Row& row : {Row{"all in one read", bytes.size()}, Row{"one byte per read", 1},
                           Row{"seven bytes per read", 7}, Row{"4 KiB per read", 4096}}) {
        SCOPED_TRACE(row.what);
        ControlFrameReader reader;
        // The last frame is above the clear limit; the sealed one admits it.
        auto result = feed(reader, bytes, row.step, 1'048'576);
        EXPECT_EQ(result.frames, expected);
        EXPECT_FALSE(result.invalidLength);
        // Nothing may be left over once the last frame is consumed.
        EXPECT_EQ(result.last.heldBytes, 0u);
        EXPECT_FALSE(result.last.headerComplete);
    }
}

TEST(ControlFrameReader, ReportsHowMuchOfAFrameIsHeld) {
    ControlFrameReader reader;
    Bytes bytes = frame(0, "hello");
    auto fed = feed(reader, ByteView(bytes).first(2), 2);
    EXPECT_EQ(fed.last.heldBytes, 2u);
    EXPECT_FALSE(fed.last.headerComplete);
    // The reader carries its two bytes over from the previous call; three more complete the
    // four-byte length and the flag.
    fed = feed(reader, ByteView(bytes).subspan(2, 3), 3);
    EXPECT_EQ(fed.last.heldBytes, 5u);
    EXPECT_TRUE(fed.last.headerComplete);
    fed = feed(reader, ByteView(bytes).subspan(5), 16);
    EXPECT_EQ(fed.frames, std::vector<std::string>{"0:hello"});
}

TEST(ControlFrameReader, RefusesABadLengthAfterTwoGoodFramesInTheSameRead) {
    // Zero is too short because the length must at least cover the flag; 16'385 is one past the
    // limit, and the last value is the largest the field can hold.
    for (std::uint32_t length : {0u, kLimit + 1, 0xFFFF'FFFFu}) {
        SCOPED_TRACE(length);
        Bytes header;
        appendBigEndian(header, length);
        ControlFrameReader reader;
        const Bytes bytes = concat({frame(0, "one"), frame(0, "two"), header, Bytes(64, 0)});
        auto fed = feed(reader, bytes, bytes.size());
        EXPECT_EQ(fed.frames, (std::vector<std::string>{"0:one", "0:two"}));
        EXPECT_TRUE(fed.invalidLength);
        // The refused length never grew the buffer.
        EXPECT_LE(reader.space().size(), ControlFrameReader::kInitialCapacity);
    }
}

TEST(ControlFrameReader, AnAcceptedHeaderKeepsTheLimitItWasMeasuredAgainst) {
    ControlFrameReader reader;
    Bytes bytes = frame(1, std::string(100, 's'));
    auto space = reader.space();
    std::copy_n(bytes.begin(), 10, space.begin());
    reader.commit(10);
    // This call measures length 101 against 16'384. Without it the header would first be measured
    // against 50 below.
    ASSERT_TRUE(std::holds_alternative<ControlFrameReader::Incomplete>(reader.next(kLimit)));
    // A lower limit later does not refuse the frame whose header was accepted.
    space = reader.space();
    // Unlike feed(), this copy is not cut to the room offered, so the reader must have space for
    // the remaining 95 bytes.
    std::copy(bytes.begin() + 10, bytes.end(), space.begin());
    reader.commit(bytes.size() - 10);
    EXPECT_TRUE(std::holds_alternative<ControlFrameReader::Frame>(reader.next(50)));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
