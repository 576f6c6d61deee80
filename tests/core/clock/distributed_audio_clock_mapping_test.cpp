/*
 * Checks how a mapping from a host clock to a receiver clock is validated, applied in both
 * directions and coded as JSON. The validation, bad-rate and drift tests each change one field of
 * a fresh validMapping(), while the other conversion tests mostly build small mappings whose
 * results can be worked out by hand. The receiver time is the receiver reference plus the rounded
 * sum of the offset and rate × elapsed host time, and hostTime() solves the same equation for the
 * host. A result that does not fit an unsigned 64-bit count comes back as nullopt, not as a
 * wrapped value.
 */
#include "core/clock/distributed_audio_clock_mapping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The values are, in order, host reference, receiver reference, offset in nanoseconds, rate,
// uncertainty in milliseconds and confidence. A rate of 1.00002 is a drift of 20 parts per
// million. The mapping passes validate(), so a test that edits one field is judged by that field
// alone.
DistributedAudioClockMapping validMapping() {
    return {5'000'000'000, 9'000'000'000, 250.0, 1.00002, 0.5, 0.7};
}

TEST(DistributedAudioClockMappingValidation, BoundsAreInclusive) {
    struct Row {
        const char* what;
        std::function<void(DistributedAudioClockMapping&)> edit;
        bool valid;
    };
    // Several limits are tried at the exact value and at the next double beyond it, so a
    // comparison with a tolerance, or one that excludes the limit itself, would fail a row. The
    // NaN rows matter because ordered comparisons with NaN are false: a check written as "reject
    // if above the limit" would let NaN through. Negative zero equals zero and passes, but the
    // smallest negative double does not.
    const Row rows[] = {
        {"valid", [](auto&) {}, true},
        {"host reference 0", [](auto& m) { m.hostReferenceNanoseconds = 0; }, false},
        {"receiver reference 0", [](auto& m) { m.receiverReferenceNanoseconds = 0; }, false},
        {"offset 60 s", [](auto& m) { m.offsetAtReferenceNanoseconds = -60e9; }, true},
        {"offset above 60 s",
         [](auto& m) { m.offsetAtReferenceNanoseconds = std::nextafter(60e9, kInf); }, false},
        {"offset NaN", [](auto& m) { m.offsetAtReferenceNanoseconds = kNaN; }, false},
        {"rate 1.001", [](auto& m) { m.receiverNanosecondsPerHostNanosecond = 1.001; }, true},
        // |0.999 − 1| × 10⁶ is 1000.0000000000009 in doubles, just over the limit, while
        // 1.001 lands at 999.9999999998899.
        {"rate 0.999", [](auto& m) { m.receiverNanosecondsPerHostNanosecond = 0.999; }, false},
        {"rate just above 0.999",
         [](auto& m) { m.receiverNanosecondsPerHostNanosecond = std::nextafter(0.999, 2.0); },
         true},
        {"rate just above 1.001",
         [](auto& m) { m.receiverNanosecondsPerHostNanosecond = std::nextafter(1.001, 2.0); },
         false},
        {"rate infinite", [](auto& m) { m.receiverNanosecondsPerHostNanosecond = kInf; }, false},
        {"uncertainty 8", [](auto& m) { m.uncertaintyMilliseconds = 8.0; }, true},
        {"uncertainty above 8",
         [](auto& m) { m.uncertaintyMilliseconds = std::nextafter(8.0, kInf); }, false},
        {"uncertainty -0", [](auto& m) { m.uncertaintyMilliseconds = -0.0; }, true},
        {"uncertainty negative",
         [](auto& m) { m.uncertaintyMilliseconds = -std::numeric_limits<double>::denorm_min(); },
         false},
        {"uncertainty NaN", [](auto& m) { m.uncertaintyMilliseconds = kNaN; }, false},
        {"confidence 1", [](auto& m) { m.confidence = 1.0; }, true},
        {"confidence -0", [](auto& m) { m.confidence = -0.0; }, true},
        {"confidence 1.2", [](auto& m) { m.confidence = 1.2; }, false},
        {"confidence NaN", [](auto& m) { m.confidence = kNaN; }, false},
    };
    for (const auto& row : rows) {
        auto mapping = validMapping();
        row.edit(mapping);
        // isValid() and validate() must give the same verdict, one as a bool and the other by
        // throwing.
        EXPECT_EQ(mapping.isValid(), row.valid) << row.what;
        if (row.valid) {
            EXPECT_NO_THROW(mapping.validate()) << row.what;
        } else {
            try {
                mapping.validate();
                // Reached when validate() returns normally for a bad mapping. ADD_FAILURE records
                // that without leaving the loop, so the later rows still run.
                ADD_FAILURE() << row.what;
            } catch (const DistributedAudioSynchronizationError& error) {
                EXPECT_EQ(error.errorCase(),
                          DistributedAudioSynchronizationErrorCase::invalidClockMapping);
            }
        }
    }
}

TEST(DistributedAudioClockMappingTime, ForwardFormsProductFirst) {
    // A rate of 1.5 is far outside what validate() accepts, so receiverTime() works without
    // checking validity first. At host 1'100 the sum is 10 + 1.5 × 100 = 160; scaling the offset
    // as well would give 165.
    const DistributedAudioClockMapping mapping{1'000, 50'000, 10.0, 1.5, 0, 0};
    EXPECT_EQ(mapping.receiverTime(1'000), 50'010u);
    EXPECT_EQ(mapping.receiverTime(1'100), 50'160u);
    // Host times before the reference need a signed difference: 10 + 1.5 × (−100) = −140, which
    // lands at 49'860.
    EXPECT_EQ(mapping.receiverTime(900), 49'860u);
    // 10 + 1.5 × 1 = 11.5 rounds away from zero.
    EXPECT_EQ(mapping.receiverTime(1'001), 50'012u);
    EXPECT_EQ(mapping.receiverTime(0), 48'510u);
    // A double cannot hold kMax - 5 exactly, so the reference has to stay an integer and only the
    // small rounded change may pass through floating point. Host 6 adds 5 and reaches the top
    // exactly; host 7 would go one past it.
    const DistributedAudioClockMapping nearTop{1, kMax - 5, 0.0, 1.0, 0, 0};
    EXPECT_EQ(nearTop.receiverTime(6), kMax);
    EXPECT_EQ(nearTop.receiverTime(7), std::nullopt);
    // The lower end mirrors this: 10 before the reference gives 0, and 11 before it would be −1.
    const DistributedAudioClockMapping nearBottom{1'000'000, 10, 0.0, 1.0, 0, 0};
    EXPECT_EQ(nearBottom.receiverTime(999'990), 0u);
    EXPECT_EQ(nearBottom.receiverTime(999'989), std::nullopt);
    // A NaN sum has to be caught before it is turned into an integer, because that conversion is
    // undefined in C++.
    const DistributedAudioClockMapping notFinite{1, 1, kNaN, 1.0, 0, 0};
    EXPECT_EQ(notFinite.receiverTime(5), std::nullopt);
}

TEST(DistributedAudioClockMappingTime, InverseRefusesUnusableRatesAndOverflow) {
    // The receiver time equals the reference, so the amount to divide is −250. Dividing by −1 or
    // by infinity would give a finite, believable host time, so the rate itself must be checked,
    // not just the quotient.
    for (double rate : {0.0, -1.0, -0.0, kNaN, kInf}) {
        DistributedAudioClockMapping mapping = validMapping();
        mapping.receiverNanosecondsPerHostNanosecond = rate;
        EXPECT_EQ(mapping.hostTime(9'000'000'000), std::nullopt) << rate;
    }
    const DistributedAudioClockMapping mapping{1'000, 50'000, 10.0, 1.0, 0, 0};
    EXPECT_EQ(mapping.hostTime(50'010), 1'000u);
    // (49'010 − 50'000 − 10) / 1.0 = −1'000, which takes the host reference of 1'000 down to
    // exactly 0.
    EXPECT_EQ(mapping.hostTime(49'010), 0u);
    EXPECT_EQ(mapping.hostTime(49'009), std::nullopt);
    const DistributedAudioClockMapping top{kMax - 3, 10, 0.0, 1.0, 0, 0};
    EXPECT_EQ(top.hostTime(13), kMax);
    EXPECT_EQ(top.hostTime(14), std::nullopt);
}

TEST(DistributedAudioClockMappingTime, InverseUndoesForward) {
    const auto mapping = validMapping();
    // The hosts are the reference itself, a point shortly after it, one a minute later and one
    // almost a second before it.
    for (std::uint64_t host :
         {5'000'000'000ull, 5'000'123'457ull, 65'000'000'000ull, 4'000'000'001ull}) {
        const auto receiver = mapping.receiverTime(host);
        ASSERT_TRUE(receiver.has_value());
        const auto back = mapping.hostTime(*receiver);
        ASSERT_TRUE(back.has_value());
        // Both directions round to whole nanoseconds, so a difference of 1 is allowed. Subtracting
        // the smaller from the larger keeps the unsigned difference from wrapping when back is
        // below host.
        EXPECT_LE(std::max(*back, host) - std::min(*back, host), 1u) << host;
    }
}

TEST(DistributedAudioClockMappingDrift, SignedAndAbsolute) {
    DistributedAudioClockMapping mapping = validMapping();
    mapping.receiverNanosecondsPerHostNanosecond = 0.99995;
    // (0.99995 − 1) × 10⁶ is −50. The small tolerance is needed because 0.99995 has no exact
    // double.
    EXPECT_NEAR(mapping.driftPartsPerMillion(), -50.0, 1e-9);
    EXPECT_NEAR(mapping.absoluteDriftPartsPerMillion(), 50.0, 1e-9);
}

TEST(DistributedAudioClockMappingJson, KeysAreFieldNames) {
    const auto mapping = validMapping();
    const Json j = json::encode(mapping);
    std::vector<std::string> keys;
    for (const auto& [key, member] : j.items()) keys.push_back(key);
    // Comparing vectors also fixes the order of the keys, which follows the fields and is not
    // alphabetical.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "hostReferenceNanoseconds", "receiverReferenceNanoseconds",
                        "offsetAtReferenceNanoseconds", "receiverNanosecondsPerHostNanosecond",
                        "uncertaintyMilliseconds", "confidence"}));
    EXPECT_EQ(json::decode<DistributedAudioClockMapping>(j), mapping);
    // A missing key is an error; confidence gets no default when decoding.
    Json missing = j;
    missing.erase("confidence");
    EXPECT_THROW(json::decode<DistributedAudioClockMapping>(missing), JsonCodingError);
}

TEST(DistributedAudioClockMappingJson, CodesAsGolden) {
    // Whole-numbered doubles keep their decimal point, as in 250.0, while the two integer
    // references are written without one.
    test::expectGolden(validMapping(), R"({"hostReferenceNanoseconds":5000000000,)"
                                       R"("receiverReferenceNanoseconds":9000000000,)"
                                       R"("offsetAtReferenceNanoseconds":250.0,)"
                                       R"("receiverNanosecondsPerHostNanosecond":1.00002,)"
                                       R"("uncertaintyMilliseconds":0.5,"confidence":0.7})");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
