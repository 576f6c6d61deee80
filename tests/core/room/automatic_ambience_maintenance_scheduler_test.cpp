/*
 * Checks when the scheduler lets an ambience measurement run, what it reports otherwise, and how
 * long the caller is told to wait. The cases start from one context that passes the readiness
 * checks, change a few fields and compare the full decision, so disposition and retry time are
 * pinned together. Unusable configurations and contradictory contexts have to throw invalidContext
 * instead of yielding a decision. Time comes in as monotonic nanoseconds, while the waits that
 * come back are milliseconds. The last test fixes the JSON form of context and decision.
 */
#include "core/room/automatic_ambience_maintenance_scheduler.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include "core/room/adaptive_acoustic_correction_error.hpp"
#include "tests/core/room/room_test_values.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Config = AutomaticAmbienceMaintenanceConfiguration;
using Context = AutomaticAmbienceMaintenanceContext;
using D = AutomaticAmbienceMaintenanceDisposition;
using Error = AdaptiveAcousticCorrectionError;
namespace Scheduler = AutomaticAmbienceMaintenanceScheduler;

constexpr std::uint64_t kSecond = 1'000'000'000;

// Everything is ready except the interval: one second has passed since enabling at 0, no run has
// completed, and the three speaker counts agree at 3. Left unedited under the standard
// configuration, it yields waitingForInterval, so an edit that changes the disposition is what
// caused it.
Context ready() {
    return {true, kSecond, 0, std::nullopt, 3, 3, 3, true, true, false, false};
}

// Both ends of each range are accepted: 900,000 to 43,200,000 ms for the interval and 10,000 to
// 900,000 ms for the retry. The rejected rows lie one millisecond outside and keep the other value
// valid, so a failure points at a single limit.
TEST(AutomaticAmbienceMaintenanceScheduler, ConfigurationRanges) {
    const struct {
        std::uint64_t interval;
        std::uint64_t retry;
        bool valid;
    } rows[] = {
        {1'800'000, 60'000, true},   {900'000, 10'000, true},     {43'200'000, 900'000, true},
        {899'999, 60'000, false},    {43'200'001, 60'000, false}, {1'800'000, 9'999, false},
        {1'800'000, 900'001, false},
    };
    for (const auto& row : rows) {
        const Config config{row.interval, row.retry};
        if (row.valid) {
            EXPECT_NO_THROW(config.validate()) << row.interval << " " << row.retry;
        } else {
            EXPECT_ROOM_CASE(config.validate(), Error,
                             AdaptiveAcousticCorrectionErrorCase::invalidContext)
                << row.interval << " " << row.retry;
            // The scheduler has to refuse a bad configuration by itself, even with a ready
            // context, so callers need not call validate() first.
            EXPECT_ROOM_CASE(Scheduler::decide(config, ready()), Error,
                             AdaptiveAcousticCorrectionErrorCase::invalidContext);
        }
    }
    EXPECT_EQ(Config::standard(), (Config{1'800'000, 60'000}));
    test::expectGolden(Config::standard(),
                       R"({"intervalMilliseconds":1800000,"deferredRetryMilliseconds":60000})");
}

TEST(AutomaticAmbienceMaintenanceScheduler, DecisionsInTheirOrder) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Row {
        const char* what;
        std::function<void(Context&)> edit;
        std::optional<AutomaticAmbienceMaintenanceDecision> expected;  // absent: invalidContext
    };
    const Row rows[] = {
        {"now before enabling, though off",
         [](auto& c) {
             // The scheduler is off here and the times still have to be consistent, which shows
             // that the context is checked before the disabled answer is given.
             c.isEnabled = false;
             c.enabledAtMonotonicNanoseconds = 2 * kSecond;
         },
         std::nullopt},
        {"completion after now",
         [](auto& c) { c.lastCompletedAtMonotonicNanoseconds = kSecond + 1; }, std::nullopt},
        {"completion before enabling",
         [](auto& c) {
             // Both instants lie well before now, so only their order relative to each other, 9
             // before 10, can cause the refusal.
             c.enabledAtMonotonicNanoseconds = 10;
             c.lastCompletedAtMonotonicNanoseconds = 9;
         },
         std::nullopt},
        {"negative count", [](auto& c) { c.exactSessionBindingSpeakerCount = -1; }, std::nullopt},
        {"off", [](auto& c) { c.isEnabled = false; }, {{D::disabled, 60'000}}},
        {"no eligible speaker",
         [](auto& c) {
             // With three zeros the counts agree with each other, so comparing them for equality
             // would let an empty room through. Zero eligible speakers needs its own check.
             c.eligibleSpeakerCount = c.approvedBaselineSpeakerCount =
                 c.exactSessionBindingSpeakerCount = 0;
         },
         {{D::approvedBaselineRequired, 60'000}}},
        {"two of three approved",
         [](auto& c) { c.approvedBaselineSpeakerCount = 2; },
         {{D::approvedBaselineRequired, 60'000}}},
        {"two of three bound",
         [](auto& c) { c.exactSessionBindingSpeakerCount = 2; },
         {{D::topologyChanged, 60'000}}},
        {"sensor before program audio",
         [](auto& c) {
             // Two obstacles hold at once, and the sensor has to win. Swapping those two checks in
             // the scheduler would change the disposition but not the retry time.
             c.isMeasurementSensorReady = false;
             c.isProgramAudioActive = true;
         },
         {{D::measurementSensorUnavailable, 60'000}}},
        {"clock",
         [](auto& c) { c.areCommonClocksReady = false; },
         {{D::commonClockUnavailable, 60'000}}},
        {"program audio",
         [](auto& c) { c.isProgramAudioActive = true; },
         {{D::programAudioActive, 60'000}}},
        {"conflict",
         [](auto& c) { c.hasConflictingOperation = true; },
         {{D::conflictingOperation, 60'000}}},
        {"one second in", [](auto&) {}, {{D::waitingForInterval, 1'799'000}}},
        {"1 ns left",
         [](auto& c) { c.nowMonotonicNanoseconds = 1'800'000 * 1'000'000ULL - 1; },
         {{D::waitingForInterval, 1}}},
        {"1 ms left",
         [](auto& c) { c.nowMonotonicNanoseconds = 1'800'000 * 1'000'000ULL - 1'000'000; },
         {{D::waitingForInterval, 1}}},
        {"1 ms and 1 ns left",
         [](auto& c) { c.nowMonotonicNanoseconds = 1'800'000 * 1'000'000ULL - 1'000'001; },
         {{D::waitingForInterval, 2}}},
        {"due now",
         [](auto& c) { c.nowMonotonicNanoseconds = 1'800'000 * 1'000'000ULL; },
         {{D::readyForLocallyAuthorizedMeasurement, 60'000}}},
        {"interval counts from the last completion",
         [](auto& c) {
             // The due instant is 1,000 s + 1,800 s = 2,800 s, so 1,000 s, or 1,000,000 ms,
             // remain. Counted from enabling at 0, the measurement would already be due at this
             // now.
             c.nowMonotonicNanoseconds = 1'800 * kSecond;
             c.lastCompletedAtMonotonicNanoseconds = 1'000 * kSecond;
         },
         {{D::waitingForInterval, 1'000'000}}},
        {"due instant past 64 bits",
         [](auto& c) { c.enabledAtMonotonicNanoseconds = c.nowMonotonicNanoseconds = kMax - 1; },
         std::nullopt},
        {"past 64 bits but off",
         [](auto& c) {
             // Adding the interval to this enabling time would exceed 64 bits, which is an error
             // while enabled. Switched off, the answer is disabled, so the due instant must not be
             // computed before that check. Now is moved along with it to keep the two times in
             // order.
             c.enabledAtMonotonicNanoseconds = c.nowMonotonicNanoseconds = kMax - 1;
             c.isEnabled = false;
         },
         {{D::disabled, 60'000}}},
    };
    // The remaining time is rounded up to whole milliseconds: 1 ns gives 1, 1,000,000 ns gives 1
    // and 1,000,001 ns gives 2. Rounding down would report 0 ms while the measurement is not yet
    // due.
    for (const auto& row : rows) {
        auto context = ready();
        row.edit(context);
        if (row.expected) {
            EXPECT_EQ(Scheduler::decide(Config::standard(), context), *row.expected) << row.what;
        } else {
            EXPECT_ROOM_CASE(Scheduler::decide(Config::standard(), context), Error,
                             AdaptiveAcousticCorrectionErrorCase::invalidContext)
                << row.what;
        }
    }
}

TEST(AutomaticAmbienceMaintenanceScheduler, WireForms) {
    // No completion is set, and the expected text has no key for it: an absent time is left out,
    // not written as null.
    test::expectGolden(ready(), R"({"isEnabled":true,"nowMonotonicNanoseconds":1000000000,
        "enabledAtMonotonicNanoseconds":0,"eligibleSpeakerCount":3,
        "approvedBaselineSpeakerCount":3,"exactSessionBindingSpeakerCount":3,
        "isMeasurementSensorReady":true,"areCommonClocksReady":true,
        "isProgramAudioActive":false,"hasConflictingOperation":false})");
    test::expectGolden(AutomaticAmbienceMaintenanceDecision{D::waitingForInterval, 5},
                       R"({"disposition":"waitingForInterval","retryAfterMilliseconds":5})");
    EXPECT_NE(test::decodingFailure<AutomaticAmbienceMaintenanceDecision>(
                  R"({"disposition":"later","retryAfterMilliseconds":5})"),
              "decoded");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
