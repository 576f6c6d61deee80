/*
 * Checks how stream changes are explained to the user, how the status line is worded and how often
 * it may be published. The explainer tests compare an earlier and a current tuning together with
 * receiver statistics, and expect the first matching cause in a fixed priority. The formatter
 * tests pin exact text including its rounding, and the gate test passes timestamps in by hand, so
 * no real clock is involved.
 */
#include "core/video/stream_adaptation_explainer.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// The bitrate falls from 10 to 8 million between the two, so a row that leaves the tuning alone
// describes a reduction.
const StreamTuning kBefore{10'000'000, 60, 1.0, false, StreamResourcePressure::normal};
const StreamTuning kAfter{8'000'000, 60, 1.0, false, StreamResourcePressure::normal};

TEST(StreamAdaptationExplainer, FirstMatchingRowWins) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*edit)(ReceiverStatistics&, StreamTuning&);
        StreamAdaptationCause cause;
        StreamAdaptationDirection direction;
        const char* title;
    };
    using D = StreamAdaptationDirection;
    using C = StreamAdaptationCause;
    // Thresholds are exclusive: 14 ms of decoding and a 35 ms round trip still count as optimal,
    // while 14.1 and 36 don't. Recovery needs a bitrate above the earlier one, here 12 million
    // against 10 million.
    const Case cases[] = {
        {"clean sample holds although quality fell", [](auto&, auto&) {}, C::optimal, D::holding,
         "화질 적정"},
        {"packet loss", [](auto& s, auto&) { s.packetsLost = 5; }, C::packetLoss,
         D::reducingQuality, "네트워크 손실 보정 중"},
        {"critical wins over everything",
         [](auto& s, auto& t) {
             // Loss and drops would each match a row of their own, so the result shows that
             // critical pressure is looked at before them.
             s.packetsLost = 5;
             s.framesDropped = 9;
             t.resourcePressure = StreamResourcePressure::critical;
         },
         C::resourcePressure, D::reducingQuality, "기기 보호 중"},
        {"drops", [](auto& s, auto&) { s.framesDropped = 2; }, C::frameDrops, D::reducingQuality,
         "누락 프레임 복구 중"},
        {"decode 14 ms is fine", [](auto& s, auto&) { s.decodeMilliseconds = 14; }, C::optimal,
         D::holding, "화질 적정"},
        {"decode above 14 ms", [](auto& s, auto&) { s.decodeMilliseconds = 14.1; }, C::decodeDelay,
         D::reducingQuality, "수신 기기 처리량 조정 중"},
        {"render backlog", [](auto& s, auto&) { s.renderQueueDepth = 2; }, C::renderBacklog,
         D::reducingQuality, "표시 대기열 줄이는 중"},
        {"35 ms is fine", [](auto& s, auto&) { s.roundTripMilliseconds = 35; }, C::optimal,
         D::holding, "화질 적정"},
        {"slow round trip", [](auto& s, auto&) { s.roundTripMilliseconds = 36; }, C::networkLatency,
         D::reducingQuality, "연결 응답 속도 조정 중"},
        {"recovery", [](auto&, auto& t) { t.targetBitrate = 12'000'000; }, C::stableRecovery,
         D::recoveringQuality, "화질 자동 복구 중"},
    };
    for (const auto& c : cases) {
        ReceiverStatistics s;
        // Both inputs are rebuilt for each row, since the edit may change either.
        StreamTuning current = kAfter;
        c.edit(s, current);
        const auto e = StreamAdaptationExplainer::explain(kBefore, current, s);
        EXPECT_EQ(e.cause, c.cause) << c.what;
        EXPECT_EQ(e.direction, c.direction) << c.what;
        EXPECT_EQ(e.title, c.title) << c.what;
        EXPECT_FALSE(e.detail.empty()) << c.what;
    }
}

TEST(StreamStatusFormatter, FigureLine) {
    ReceiverStatistics s;
    s.roundTripMilliseconds = 12.4;
    s.framesDropped = 1;
    StreamTuning t{20'000'000, 60, 1.0, false, StreamResourcePressure::normal};
    EXPECT_EQ(StreamStatusFormatter::text(t, s),
              "20 Mbps · 60 fps · 100% · RTT 12 ms · 손실 0 · 드롭 1 · 큐 0");
    // Serious pressure adds a final segment and leaves the figures as they were.
    t.resourcePressure = StreamResourcePressure::serious;
    EXPECT_EQ(StreamStatusFormatter::text(t, s),
              "20 Mbps · 60 fps · 100% · RTT 12 ms · 손실 0 · 드롭 1 · 큐 0 · 발열 보호");
    // The bitrate is cut down to whole megabits, so 3,999,999 shows as 3 and not 4. Scale and
    // round trip are rounded instead: 0.875 is 87.5 percent and shows as 88, and 12.5 ms shows as
    // 13.
    t = {3'999'999, 30, 0.875, false, StreamResourcePressure::normal};
    s.roundTripMilliseconds = 12.5;
    EXPECT_EQ(StreamStatusFormatter::text(t, s),
              "3 Mbps · 30 fps · 88% · RTT 13 ms · 손실 0 · 드롭 1 · 큐 0");
    // 62.5 percent must show as 63. Rounding halves to the even neighbour would give 62, so this
    // value tells the two methods apart.
    t.scale = 0.625;
    EXPECT_NE(StreamStatusFormatter::text(t, s).find(" 63% "), std::string::npos);
}

TEST(StreamStatusPublishingGate, PublishesAtMostOncePerInterval) {
    StreamStatusPublishingGate gate(1s);
    // One second in nanoseconds, the unit of the timestamps given to the gate.
    const std::uint64_t s = 1'000'000'000;
    // The first call publishes even at time 0, so a zero timestamp must not be mistaken for a
    // recent publication.
    EXPECT_TRUE(gate.shouldPublish(0));
    EXPECT_FALSE(gate.shouldPublish(s * 4 / 10));
    EXPECT_FALSE(gate.shouldPublish(999'000'000));
    // Exactly one interval after the publication at 0 is enough. The refused calls in between
    // don't restart the wait.
    EXPECT_TRUE(gate.shouldPublish(s));
    gate.reset();
    // Only one nanosecond has passed since the last publication, so this passes only because reset
    // forgot it.
    EXPECT_TRUE(gate.shouldPublish(s + 1));
    // A negative interval imposes no wait, and even the same timestamp passes twice.
    StreamStatusPublishingGate always(-5s);
    EXPECT_TRUE(always.shouldPublish(7));
    EXPECT_TRUE(always.shouldPublish(7));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
