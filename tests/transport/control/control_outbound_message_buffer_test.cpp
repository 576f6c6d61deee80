/*
 * Checks the queue of outgoing control messages and the codec that turns them into frame bodies.
 * The queue tests enqueue messages with a sealed flag and a time in nanoseconds, then look at the
 * result, the items and the snapshot counters to see when motion is merged, dropped or left alone.
 * The codec tests compare its output and its errors with those of the general JSON coder, and
 * cover the compact packet that relative motion uses in sealed frames. Small builders at the top
 * produce the messages, with the same grant and display unless a test asks for others.
 */
#include "transport/control/control_outbound_message_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "core/support/json_coding.hpp"
#include "transport/control/control_connection_error.hpp"
#include "transport/control/control_message_cases.hpp"
#include "transport/control/control_payload_codec.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Result = ControlOutboundEnqueueResult;
using Event = RemoteInputEvent;

// Random for each run but fixed within it, so messages from the builders below agree on grant and
// display, and two calls of key() compare equal.
const Uuid kGrant = Uuid::random();
const DeviceID kDisplay = DeviceID::random();

ControlMessage input(Event event, Uuid grant = kGrant, DeviceID display = kDisplay,
                     std::uint64_t sequence = 1) {
    return control_message::input(
        RemoteInputEnvelope{grant, sequence, display, std::move(event), std::uint64_t{123'456}});
}
ControlMessage relative(double x, double y) {
    return input(Event{Event::RelativePointerMove{x, y}});
}
ControlMessage key() {
    return input(Event{Event::Key{4, true, {}}});
}
ControlMessage other() {
    return control_message::disconnect("x");
}
// `display` goes into the event alone; the envelope around it keeps kDisplay.
ControlMessage pointer(DeviceID display, double x) {
    return input(Event{Event::PointerMove{display, x, 0.5}});
}
ControlMessage scroll(RemoteScrollPhase phase, bool precise) {
    return input(Event{Event::Scroll{1, 2, precise, phase}});
}
ControlMessage touch(std::uint32_t id, InputPhase phase) {
    return input(Event{Event::Touch{kDisplay, id, phase, 0.1, 0.2}});
}

// Fills the queue to its 256 places. The filler must be a message that does not merge with itself,
// or the queue would stay short; `last` chooses the item that a following message meets at the
// tail.
ControlOutboundMessageBuffer full(ControlMessage filler, std::optional<ControlMessage> last = {}) {
    ControlOutboundMessageBuffer buffer;
    for (int i = 0; i < 255; ++i) buffer.enqueue(filler, true, 0);
    buffer.enqueue(last.value_or(filler), true, 0);
    return buffer;
}

TEST(ControlOutboundMessageBuffer, FullQueueGivesUpMotionFirstAndOverflowsOtherwise) {
    auto buffer = full(other());
    // With no motion to give up, the 257th message is refused and the queue stays as it was.
    EXPECT_EQ(buffer.enqueue(other(), true, 0), Result::overflow);
    EXPECT_EQ(buffer.snapshot().overflowCount, 1u);
    EXPECT_EQ(buffer.snapshot().queuedCount, 256);

    ControlOutboundMessageBuffer mixed;
    for (int i = 0; i < 256; ++i)
        mixed.enqueue(i == 100 ? pointer(kDisplay, 0.3) : other(), true, 0);
    // The pointer move at index 100 gives up its place to the ping, so the count stays at 256 and
    // the ping is at the back.
    EXPECT_EQ(mixed.enqueue(control_message::ping({1, 2}), true, 0), Result::enqueued);
    EXPECT_EQ(mixed.snapshot().droppedContinuousCount, 1u);
    EXPECT_EQ(mixed.snapshot().queuedCount, 256);
    EXPECT_TRUE(control_message::asPing(mixed.items().back().message));

    auto motionLast = full(other(), relative(1, 1));
    // Merging needs no free place, so a full queue still takes motion whose partner is last.
    EXPECT_EQ(motionLast.enqueue(relative(1, 1), true, 0), Result::coalesced);
    auto keyLast = full(other(), key());
    // The key at the tail is no partner and nothing queued can be given up, so the new motion
    // itself is dropped, which is not counted as an overflow result.
    EXPECT_EQ(keyLast.enqueue(relative(1, 1), true, 0), Result::droppedContinuous);
}

TEST(ControlOutboundMessageBuffer, MergesOnlyUpdatesOfOneGesture) {
    struct Case {
        const char* what;
        ControlMessage first;
        ControlMessage second;
        // The second message is always enqueued as sealed, so false here puts the two on different
        // sides of the switch to encryption.
        bool firstSealed;
        bool merges;
    };
    const Case cases[] = {
        {"relative moves", relative(1, 2), relative(3, 4), true, true},
        {"scroll changed, same precision", scroll(RemoteScrollPhase::changed, true),
         scroll(RemoteScrollPhase::changed, true), true, true},
        {"scroll changed then momentum", scroll(RemoteScrollPhase::changed, true),
         scroll(RemoteScrollPhase::momentumChanged, true), true, false},
        {"scroll precision differs", scroll(RemoteScrollPhase::changed, true),
         scroll(RemoteScrollPhase::changed, false), true, false},
        {"scroll began twice", scroll(RemoteScrollPhase::began, true),
         scroll(RemoteScrollPhase::began, true), true, false},
        {"pointer, same display", pointer(kDisplay, 0.1), pointer(kDisplay, 0.2), true, true},
        {"pointer, other display", pointer(kDisplay, 0.1), pointer(DeviceID::random(), 0.2), true,
         false},
        {"pointer, other grant", pointer(kDisplay, 0.1),
         input(Event{Event::PointerMove{kDisplay, 0.2, 0.5}}, Uuid::random()), true, false},
        {"touch, same finger", touch(0, InputPhase::changed), touch(0, InputPhase::changed), true,
         true},
        {"touch, other finger", touch(0, InputPhase::changed), touch(1, InputPhase::changed), true,
         false},
        {"queued before the switch, then after", relative(1, 2), relative(3, 4), false, false},
        {"a key is no partner", key(), relative(1, 1), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ControlOutboundMessageBuffer buffer;
        buffer.enqueue(c.first, c.firstSealed, 10);
        auto result = buffer.enqueue(c.second, true, 20);
        EXPECT_EQ(result, c.merges ? Result::coalesced : Result::enqueued);
        EXPECT_EQ(buffer.snapshot().queuedCount, c.merges ? 1 : 2);
        if (c.merges) {
            // The merged item keeps the first message's time, 10 and not 20, so steady merging
            // cannot keep old motion looking fresh.
            EXPECT_EQ(buffer.items().front().enqueuedAtNanoseconds, 10u);
        }
    }
}

// Motion asked for in its JSON form would leave as a packet if merged into
// a packet's item, and the other way round.
TEST(ControlOutboundMessageBuffer, MotionInJsonFormMergesOnlyWithItsOwnForm) {
    ControlOutboundMessageBuffer buffer;
    buffer.enqueue(relative(1, 2), true, 10);
    EXPECT_EQ(buffer.enqueue(relative(3, 4), true, 20, false), Result::enqueued);
    EXPECT_EQ(buffer.enqueue(relative(5, 6), true, 30, false), Result::coalesced);
    // The tail is now in JSON form, so this move starts a third item even though the first item
    // has the matching form. Merging with that one would carry the move past the item between
    // them.
    EXPECT_EQ(buffer.enqueue(relative(7, 8), true, 40), Result::enqueued);
    ASSERT_EQ(buffer.items().size(), 3u);
    EXPECT_TRUE(buffer.items()[0].allowsCompactMotion);
    EXPECT_FALSE(buffer.items()[1].allowsCompactMotion);
    EXPECT_TRUE(buffer.items()[2].allowsCompactMotion);
}

TEST(ControlOutboundMessageBuffer, MergedRelativeMotionIsClamped) {
    struct Case {
        double x1, y1, x2, y2, x, y;
    };
    // Deltas add up and are then held to 2000 either way on each axis: 1500 + 1500 = 3000 becomes
    // 2000. In the second case the added move is zero, so -2500 becomes -2000 through the limit
    // alone.
    for (auto c : {Case{1500, -1500, 1500, -1500, 2000, -2000}, Case{-2500, 0, 0, 0, -2000, 0}}) {
        ControlOutboundMessageBuffer buffer;
        buffer.enqueue(relative(c.x1, c.y1), true, 0);
        buffer.enqueue(relative(c.x2, c.y2), true, 0);
        auto* envelope = control_message::asInput(buffer.items().front().message);
        auto& move = std::get<Event::RelativePointerMove>(envelope->event.value);
        EXPECT_EQ(move.deltaX, c.x);
        EXPECT_EQ(move.deltaY, c.y);
    }
}

TEST(ControlOutboundMessageBuffer, StaleMotionIsDroppedOtherMessagesNever) {
    constexpr std::uint64_t t = 1'000'000'000;
    ControlOutboundMessageBuffer buffer;
    buffer.enqueue(relative(1, 1), true, t);
    buffer.enqueue(relative(1, 1), true, t + 90'000'000);  // merged, keeps t
    // Measured from t, the age is 100'000'001 ns, just over the limit of 100 ms. Had the merge
    // taken the later time, the age would be about 10 ms and the motion would still come out.
    EXPECT_FALSE(buffer.dequeue(t + 100'000'001));
    EXPECT_EQ(buffer.snapshot().staleDroppedContinuousCount, 1u);

    buffer.enqueue(relative(1, 1), true, t);
    // An age of exactly 100 ms still passes.
    EXPECT_TRUE(buffer.dequeue(t + 100'000'000));
    buffer.enqueue(other(), true, t);
    EXPECT_TRUE(buffer.dequeue(t + 5'000'000'000));
}

TEST(ControlOutboundMessageBuffer, RemovingMotionKeepsTheRestAndTheCounters) {
    ControlOutboundMessageBuffer buffer;
    // No two motions are neighbours here, so nothing merges and four items are queued.
    for (auto m : {pointer(kDisplay, 0.1), key(), relative(1, 1), control_message::ping({0, 0})}) {
        buffer.enqueue(m, true, 0);
    }
    auto before = buffer.snapshot();
    buffer.removeContinuousMotion();
    ASSERT_EQ(buffer.items().size(), 2u);
    EXPECT_EQ(buffer.items()[0].message, key());
    EXPECT_TRUE(control_message::asPing(buffer.items()[1].message));
    auto after = buffer.snapshot();
    // The queue length is the one value allowed to change; levelling it lets a single comparison
    // cover the rest of the snapshot, so removal must not count as a drop.
    after.queuedCount = before.queuedCount;
    EXPECT_EQ(after, before);
}

TEST(ControlPayloadCodec, RelativeMotionTravelsCompactOnlyWhenSealed) {
    ControlPayloadCodec codec;
    // Both deltas are exact in binary, so the decoded message can be compared for equality.
    auto move = relative(12.5, -3.25);
    auto json = codec.encode(move, false);
    EXPECT_EQ(json.front(), '{');
    auto packet = codec.encode(move, true);
    EXPECT_EQ(packet.size(), 64u);
    EXPECT_EQ(codec.decode(packet, true), move);
    EXPECT_EQ(codec.decode(json, false), move);
    // Absolute pointer motion stays JSON even in a sealed frame.
    EXPECT_EQ(codec.encode(pointer(kDisplay, 0.5), true).front(), '{');
    try {
        // The same bytes decoded just above are refused once the frame is said to be clear.
        codec.decode(packet, false);
        ADD_FAILURE() << "a compact packet in a clear frame must be refused";
    } catch (const ControlConnectionError& error) {
        EXPECT_EQ(error.errorCase(), ControlConnectionErrorCase::invalidEncryptionState);
    }
    auto corrupt = packet;
    // The frame counts as sealed here, so the packet gets as far as its own checks and fails with
    // the packet's error type, not the connection's.
    corrupt[4] = 9;  // version
    EXPECT_THROW(codec.decode(corrupt, true), MotionPacketFailure);
}

// The body is written straight behind what the frame buffer already holds,
// byte for byte the message's wire JSON, call after call on one codec; a
// message without a JSON form leaves the buffer to the caller to cut back.
TEST(ControlPayloadCodec, WritesTheWireJsonBehindTheFrameHeader) {
    ReceiverStatistics statistics;
    statistics.roundTripMilliseconds = 4.25;
    statistics.framesEnqueued = 600;
    const ControlMessage messages[] = {
        control_message::ping({7, 123'456'789}),
        ControlMessage::make<ControlMessageKind::statistics>(statistics),
        control_message::disconnect("수신기에서 연결을 끊었습니다."),
        pointer(kDisplay, 0.5),
        key(),
    };
    ControlPayloadCodec codec;
    // Five arbitrary bytes stand in for a length and flag. They do not match any body, as the
    // codec must leave them untouched and only append.
    const Bytes header = {0, 0, 0, 9, 1};
    for (const auto& message : messages) {
        Bytes frame = header;
        codec.encodeInto(message, true, frame);
        // The general encoder supplies the expected text, so the codec's output may not differ
        // from it by a single byte.
        const std::string json = encodeJsonText(message);
        ASSERT_EQ(frame.size(), header.size() + json.size()) << json;
        EXPECT_TRUE(std::equal(header.begin(), header.end(), frame.begin())) << json;
        EXPECT_EQ(std::string(frame.begin() + 5, frame.end()), json);
        EXPECT_EQ(codec.decode(ByteView(frame).subspan(5), true), message) << json;
    }
    Bytes ping;
    // Starts from an empty buffer and compares with a literal, which would also catch a change
    // made to both encoders alike.
    codec.encodeInto(control_message::ping({7, 123'456'789}), true, ping);
    EXPECT_EQ(std::string(ping.begin(), ping.end()),
              R"({"ping":{"sequence":7,"sentNanoseconds":123456789}})");

    // JSON has no number for infinity, so encoding must throw.
    auto unwritable = pointer(kDisplay, std::numeric_limits<double>::infinity());
    Bytes rest;
    EXPECT_THROW(codec.encodeInto(unwritable, false, rest), JsonCodingError);
}

// Bad frequent messages from a receiver get the general decoder's own error,
// word for word, and a statistics report without a JSON form the general
// encoder's.
TEST(ControlPayloadCodec, RefusesBadFrequentMessagesWithTheGeneralCodersErrors) {
    // Each text is bad in its own way, among them a missing field, null or a negative number where
    // a count or time belongs, a number too large for a double, a fractional sequence, two message
    // kinds at once, a malformed UUID and an object left unclosed.
    const std::string texts[] = {
        R"({"statistics":{"_0":{"roundTripMilliseconds":4.25,"packetsLost":3,"framesDropped":1,)"
        R"("decodeMilliseconds":2.5}}})",
        R"({"statistics":{"_0":{"roundTripMilliseconds":null,"packetsLost":3,"framesDropped":1,)"
        R"("decodeMilliseconds":2.5,"renderQueueDepth":2}}})",
        R"({"statistics":{"_0":{"roundTripMilliseconds":1,"packetsLost":-3,"framesDropped":1,)"
        R"("decodeMilliseconds":2.5,"renderQueueDepth":2}}})",
        R"({"statistics":{"_0":{"roundTripMilliseconds":1,"packetsLost":3,"framesDropped":1,)"
        R"("decodeMilliseconds":2.5,"renderQueueDepth":2,"resourceState":{"thermalState":9,)"
        R"("isLowPowerModeEnabled":false}}}})",
        R"({"statistics":{"_0":{"roundTripMilliseconds":1e999}}})",
        R"({"ping":{"sequence":1.5,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":1,"sentNanoseconds":2},"pong":{"sequence":1,"sentNanoseconds":2}})",
        R"({"requestKeyFrame":{"receiver":{"rawValue":"not-a-uuid"}}})",
        R"({"requestKeyFrame":{"receiver":{"rawValue":"5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8A"})",
    };
    ControlPayloadCodec codec;
    for (const auto& json : texts) {
        std::string expected;
        try {
            decodeJsonText<ControlMessage>(json);
        } catch (const JsonCodingError& error) {
            expected = error.what();
        }
        // Guards the comparison: if the general decoder accepted a text, there would be no error
        // to compare with.
        ASSERT_FALSE(expected.empty()) << json;
        try {
            // An exception of another type is not caught here and fails the test as well.
            codec.decode(asBytes(json), true);
            ADD_FAILURE() << json << ": decoded";
        } catch (const JsonCodingError& error) {
            EXPECT_EQ(std::string(error.what()), expected) << json;
        }
    }
    ReceiverStatistics unwritable;
    // NaN has no JSON form either; the general encoder runs first to supply the message the codec
    // must repeat.
    unwritable.decodeMilliseconds = std::numeric_limits<double>::quiet_NaN();
    const auto message = ControlMessage::make<ControlMessageKind::statistics>(unwritable);
    std::string expected;
    try {
        encodeJsonText(message);
    } catch (const JsonCodingError& error) {
        expected = error.what();
    }
    ASSERT_FALSE(expected.empty());
    Bytes frame;
    try {
        codec.encodeInto(message, true, frame);
        ADD_FAILURE() << "a NaN was written";
    } catch (const JsonCodingError& error) {
        EXPECT_EQ(std::string(error.what()), expected);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
