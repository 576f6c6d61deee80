/*
 * Checks how audio and video are delayed to a common presentation time, and how a host time
 * becomes a receiver's video presentation time. The planner takes the largest latency as the
 * common one and gives each output the difference as extra delay, or refuses with an error case.
 * The timeline combines a clock mapping with a fixed lead in milliseconds, checking both when it
 * is built and the range of the result when it is used. The last test fixes the JSON form.
 */
#include "core/clock/distributed_av_synchronization.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = DistributedAVSynchronizationErrorCase;
using Endpoints = std::vector<DistributedVideoEndpointLatency>;

DeviceID receiver(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = 0x44;
    bytes[15] = n;
    return DeviceID{Uuid(bytes)};
}

// Turns the planner's outcome into a value that a table can compare: nullopt for success,
// otherwise the error case.
std::optional<Case> planError(double audio, const Endpoints& endpoints) {
    try {
        DistributedAVSynchronizationPlanner::plan(audio, endpoints);
        return std::nullopt;
    } catch (const DistributedAVSynchronizationError& error) {
        return error.errorCase();
    }
}

TEST(DistributedAVSynchronizationPlanner, EveryoneWaitsForTheSlowest) {
    // The slowest output takes 100 ms, so audio at 40 waits 60, the first receiver at 60 waits 40
    // and the second waits 0.
    const auto plan = DistributedAVSynchronizationPlanner::plan(
        40.0, Endpoints{{receiver(1), 60.0}, {receiver(2), 100.0}});
    EXPECT_EQ(plan, (DistributedAVSynchronizationPlan{
                        100.0, 60.0, {{receiver(1), 40.0}, {receiver(2), 0.0}}, 0.0}));
    // Without endpoints the audio latency itself becomes the common one and nothing is delayed.
    const auto audioOnly = DistributedAVSynchronizationPlanner::plan(75.0, Endpoints{});
    EXPECT_EQ(audioOnly, (DistributedAVSynchronizationPlan{75.0, 0.0, {}, 0.0}));
    // 170 − 50 = 120 ms is the largest extra delay shown to be accepted; the table below refuses
    // 121.
    const auto edge =
        DistributedAVSynchronizationPlanner::plan(170.0, Endpoints{{receiver(1), 50.0}});
    EXPECT_EQ(edge.videoAdjustments.front().additionalDelayMilliseconds, 120.0);
    EXPECT_EQ(json::decode<DistributedAVSynchronizationPlan>(json::encode(plan)), plan);
}

TEST(DistributedAVSynchronizationPlanner, RefusalsInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* what;
        double audio;
        Endpoints endpoints;
        std::optional<Case> expected;
    };
    // Latencies are accepted up to 250 ms inclusive. The 250 ms video row uses audio at 200 so
    // that the extra audio delay is 50; with audio at 0 it would fail the delay limit instead. In
    // the duplicate row the second entry is wrong twice, and the repeated receiver is reported
    // ahead of the NaN.
    const Row rows[] = {
        {"audio 250", 250.0, {}, std::nullopt},
        {"audio 250.001", 250.001, {}, Case::invalidAudioLatency},
        {"audio negative", -1.0, {}, Case::invalidAudioLatency},
        {"audio NaN", nan, {}, Case::invalidAudioLatency},
        {"audio infinite", inf, {}, Case::invalidAudioLatency},
        {"video 250", 200.0, {{receiver(1), 250.0}}, std::nullopt},
        {"video 250.001", 200.0, {{receiver(1), 250.001}}, Case::invalidVideoLatency},
        {"video negative", 0.0, {{receiver(1), -0.5}}, Case::invalidVideoLatency},
        {"video NaN", 0.0, {{receiver(1), nan}}, Case::invalidVideoLatency},
        {"duplicate before its latency",
         10.0,
         {{receiver(1), 10.0}, {receiver(1), nan}},
         Case::duplicateReceiver},
        {"video delay 150", 200.0, {{receiver(1), 50.0}}, Case::excessiveAdditionalDelay},
        {"audio delay 121", 0.0, {{receiver(1), 121.0}}, Case::excessiveAdditionalDelay},
    };
    for (const auto& row : rows)
        EXPECT_EQ(planError(row.audio, row.endpoints), row.expected) << row.what;
}

TEST(DistributedVideoPresentationTimeline, LeadAndMapping) {
    // The rate is 1 and the offset 0, so the mapping adds 4'000'000'000. Host 2'000'000'000
    // becomes 6'000'000'000, and the 500 ms lead adds 500'000'000 nanoseconds.
    const DistributedAudioClockMapping mapping{1'000'000'000, 5'000'000'000, 0.0, 1.0, 0.2, 0.8};
    const DistributedVideoPresentationTimeline timeline(mapping, 500);
    EXPECT_EQ(timeline.receiverPresentationTime(2'000'000'000), 6'500'000'000u);
    EXPECT_EQ(timeline.audioPresentationLeadMilliseconds(), 500);

    auto constructionError = [](const DistributedAudioClockMapping& m, std::uint16_t lead) {
        try {
            // The temporary exists only to run the constructor's checks.
            DistributedVideoPresentationTimeline(m, lead);
            return std::optional<Case>();
        } catch (const DistributedAVSynchronizationError& error) {
            return std::optional(error.errorCase());
        }
    };
    // A lead of 500 ms is accepted above, so the limit lies between 500 and 501.
    EXPECT_EQ(constructionError(mapping, 501), Case::excessiveAdditionalDelay);
    DistributedAudioClockMapping bad = mapping;
    bad.hostReferenceNanoseconds = 0;
    // Both arguments are bad here, and the mapping's error shows that it is checked before the
    // lead.
    EXPECT_EQ(constructionError(bad, 501), Case::invalidClockMapping);

    // For the first host the mapping's shift of 4'000'000'000 alone passes the top of the range.
    // The second maps to 400'000'000 below the top, and the lead of 500'000'000 then carries it
    // over. Both must throw instead of wrapping round to an early time.
    for (std::uint64_t host : {std::numeric_limits<std::uint64_t>::max() - 400'000'000,
                               std::numeric_limits<std::uint64_t>::max() - 4'400'000'000}) {
        try {
            timeline.receiverPresentationTime(host);
            ADD_FAILURE() << host;
        } catch (const DistributedAVSynchronizationError& error) {
            EXPECT_EQ(error.errorCase(), Case::presentationTimeOverflow);
        }
    }
}

TEST(DistributedAVSynchronizationJson, CodesAsGolden) {
    // A receiver ID is coded as an object with a rawValue member, not as a bare string. The text
    // follows from receiver(), which sets the first byte to 0x44 and the last to the number.
    const std::string first = R"({"rawValue":"44000000-0000-0000-0000-000000000001"})";
    const std::string second = R"({"rawValue":"44000000-0000-0000-0000-000000000002"})";
    test::expectGolden(DistributedVideoEndpointLatency{receiver(1), 60.0},
                       R"({"receiverID":)" + first + R"(,"pipelineLatencyMilliseconds":60.0})");
    test::expectGolden(
        DistributedAVSynchronizationPlan{
            100.0, 60.0, {{receiver(1), 40.5}, {receiver(2), 0.0}}, 0.0},
        R"({"commonPresentationLatencyMilliseconds":100.0,"additionalAudioDelayMilliseconds":60.0,)"
        R"("videoAdjustments":[{"receiverID":)" +
            first + R"(,"additionalDelayMilliseconds":40.5},{"receiverID":)" + second +
            R"(,"additionalDelayMilliseconds":0.0}],"expectedMaximumSkewMilliseconds":0.0})");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
