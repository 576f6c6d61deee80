/*
 * Checks the text shown for clock synchronization: one diagnostic line per clock, and the row
 * string that joins the lines of several devices. A helper fills an estimate, the cases put it
 * into a diagnostic beside the observation and pending counts, and the result is compared as a
 * whole string, so a change of spacing, sign or rounding fails. With an estimate the line carries
 * its figures; without one it falls back to the two counts.
 */
#include "app/presenters/device_clock_presenter.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Round trip and offset are taken in nanoseconds and printed in milliseconds: 3'210'000 becomes
// 3.21 ms.
ClockSyncEstimate estimate(std::uint64_t roundTrip, std::int64_t offset, double drift,
                           double confidence, int outliers) {
    ClockSyncEstimate value;
    value.roundTripNanoseconds = roundTrip;
    value.offsetNanoseconds = offset;
    value.driftPartsPerMillion = drift;
    value.confidence = confidence;
    value.rejectedOutlierCount = outliers;
    return value;
}

TEST(ClockDiagnosticLine, FiguresOfTheEstimateOrTheCounts) {
    struct Case {
        std::optional<ClockSyncEstimate> estimate;
        int observations;
        int pending;
        std::string expected;
    };
    // The rows with an estimate carry counts too, such as 4 and 2, to show that these stay out of
    // the line.
    const Case cases[] = {
        {estimate(3'210'000, 520'000, -1.2, 0.87, 2), 9, 0,
         "RTT 3.21 ms · offset +0.52 ms · drift -1.20 ppm · 신뢰 87% · 이상치 2"},
        {estimate(1'000'000, -40'004'000, 50, 1, 0), 6, 0,
         "RTT 1.00 ms · offset -40.00 ms · drift +50.00 ppm · 신뢰 100% · 이상치 0"},
        {estimate(0, 0, 0, 0, 0), 4, 2,
         "RTT 0.00 ms · offset +0.00 ms · drift +0.00 ppm · 신뢰 0% · 이상치 0"},
        // printf rounds half to even: a confidence of 0.625 prints 62.
        {estimate(2'000'000, 0, 0, 0.625, 7), 5, 0,
         "RTT 2.00 ms · offset +0.00 ms · drift +0.00 ppm · 신뢰 62% · 이상치 7"},
        {std::nullopt, 3, 1, "표본 3 · 응답 대기 1"},
    };
    for (const auto& c : cases) {
        ClockSynchronizationNodeDiagnostic diagnostic;
        diagnostic.estimate = c.estimate;
        diagnostic.observationCount = c.observations;
        diagnostic.pendingProbeCount = c.pending;
        EXPECT_EQ(clockDiagnosticLine(diagnostic), c.expected);
    }
}

TEST(ClockDiagnosticLine, AHugeDriftIsWrittenWholeAndTheLineEndsWithTheCount) {
    ClockSynchronizationNodeDiagnostic diagnostic;
    diagnostic.estimate = estimate(1, 1, 1e300, 0.5, 3);
    const std::string line = clockDiagnosticLine(diagnostic);
    // 1e300 written in full has 301 digits before its decimal point, so a buffer of fixed size
    // would cut the line and lose the outlier count.
    EXPECT_GT(line.size(), 300u);
    EXPECT_TRUE(line.ends_with(" · 이상치 3")) << line;
}

TEST(DeviceClockRows, OneLinePerClockWithItsEscapedName) {
    EXPECT_EQ(deviceClockRows({}), "공통 시계 없음");
    const DeviceID left{Uuid({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})};
    const DeviceID right{Uuid({2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})};
    std::vector<DeviceClockDiagnosticSummary> rows(2);
    rows[0].id = left;
    rows[0].deviceName = "Left\n";
    rows[0].diagnostic.observationCount = 2;
    rows[1].id = right;
    rows[1].deviceName = "Right";
    rows[1].diagnostic.estimate = estimate(2'000'000, 40'000'000, 0, 0.5, 1);
    EXPECT_EQ(deviceClockRows(rows),
              "Left\\x0A " + left.description() + ": 표본 2 · 응답 대기 0 | Right " +
                  right.description() +
                  ": RTT 2.00 ms · offset +40.00 ms · drift +0.00 ppm · 신뢰 50% · 이상치 1");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
