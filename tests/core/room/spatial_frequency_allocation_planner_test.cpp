/*
 * Checks how the planner splits each frequency band between speakers. Both tests start from
 * neutral speaker evidence and change one thing: the first expects a particular error case, the
 * second a particular share. Raw weights do not show in a proposal, so the second test works back
 * from the normalized shares of two speakers. It ends with a band that no speaker reaches.
 */
#include "core/room/spatial_frequency_allocation_planner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "core/acoustic/adaptive_acoustic_space_validation_error.hpp"
#include "core/room/adaptive_acoustic_correction_error.hpp"
#include "core/skin/material_speaker_skin_error.hpp"
#include "tests/core/room/room_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Band = MaterialFrequencyBand;
using Evidence = SpatialFrequencySpeakerEvidence;
namespace Planner = SpatialFrequencyAllocationPlanner;

Evidence speaker(std::uint8_t n, double lowerHz = 20) {
    std::array<std::uint8_t, 16> bytes{};
    // Only the last byte varies, so equal numbers give equal device ids; the duplicate-speaker
    // case relies on this.
    bytes[0] = 0x5D;
    bytes[15] = n;
    return {DeviceID{Uuid(bytes)},
            {lowerHz, 20000, 3, 3, std::nullopt, false, SpeakerCapabilityEvidence::measured},
            {},
            1};
}

// Bands are looked up by their enum value and speakers by their position in the evidence. A bad
// index throws from at() instead of reading past the end.
double weight(const SpatialFrequencyAllocationProposal& p, Band band, std::size_t speakerIndex) {
    return p.allocations.at(static_cast<std::size_t>(band))
        .contributions.at(speakerIndex)
        .normalizedWeight;
}

TEST(SpatialFrequencyAllocationPlanner, RefusesBadEvidence) {
    using Case = AdaptiveAcousticCorrectionErrorCase;
    auto expectInvalid = [](std::vector<Evidence> evidence, const char* what) {
        EXPECT_ROOM_CASE(Planner::makeProposal(evidence), AdaptiveAcousticCorrectionError,
                         Case::invalidContext)
            << what;
    };
    expectInvalid({speaker(1)}, "one");
    // Six different ids, so the count alone is at fault.
    expectInvalid({speaker(1), speaker(2), speaker(3), speaker(4), speaker(5), speaker(6)}, "six");
    expectInvalid({speaker(1), speaker(1)}, "same speaker");
    // One value on each side of 0 to 1, and NaN, which compares false with both bounds and so
    // slips past a plain below-or-above test.
    for (double base : {1.2, -0.1, std::nan("")}) {
        auto second = speaker(2);
        second.requestedBaseWeight = base;
        expectInvalid({speaker(1), second}, "base weight");
    }
    // A bad room reading surfaces as MaterialSpeakerSkinError, not as the invalidContext used for
    // the cases above.
    auto loud = speaker(2);
    loud.room.mid.measuredDeviationDB = 41;
    EXPECT_ROOM_CASE(Planner::makeProposal(std::vector{speaker(1), loud}), MaterialSpeakerSkinError,
                     MaterialSpeakerSkinErrorCase::invalidRoomCondition);
    auto sure = speaker(2);
    sure.room.high.confidence = 1.5;
    EXPECT_ROOM_CASE(Planner::makeProposal(std::vector{speaker(1), sure}), MaterialSpeakerSkinError,
                     MaterialSpeakerSkinErrorCase::invalidRoomCondition);
    auto narrow = speaker(2);
    // The upper limit falls below the default lower limit of 20 Hz, which turns the range upside
    // down.
    narrow.capabilities.upperReliableFrequencyHz = 10;
    EXPECT_ROOM_CASE(Planner::makeProposal(std::vector{speaker(1), narrow}),
                     AdaptiveAcousticSpaceValidationError,
                     AdaptiveAcousticSpaceValidationErrorCase::invalidCapabilities);
}

TEST(SpatialFrequencyAllocationPlanner, WeightsFollowRangeAndRoom) {
    const auto even = Planner::makeProposal(std::vector{speaker(1), speaker(2)});
    ASSERT_EQ(even.allocations.size(), 6u);
    for (auto band : allCases<Band>()) {
        // Equal weights give 1 / (1 + 1), which is exact in binary, so no tolerance is needed.
        EXPECT_EQ(weight(even, band, 0), 0.5);
        EXPECT_EQ(weight(even, band, 1), 0.5);
    }
    EXPECT_TRUE(even.requiresUserApproval);
    EXPECT_FALSE(even.automaticApplicationAllowed);

    // Speaker B's raw weight against a neutral speaker A of weight 1.
    struct Row {
        const char* what;
        std::function<void(Evidence&)> edit;
        double rawWeight;
    };
    const Row rows[] = {
        {"deep null at 0.9",
         [](auto& e) {
             e.room.bass = {0, true, 0.9};
         },
         0.15},
        {"-8 dB at 0.9",
         [](auto& e) {
             e.room.bass = {-8, false, 0.9};
         },
         0.15},
        {"deep null at 0.49",
         [](auto& e) {
             // The same kind of null as in the first row, but at 0.49 confidence the reading
             // leaves the weight untouched.
             e.room.bass = {-20, true, 0.49};
         },
         1},
        {"+5 dB at 1",
         [](auto& e) {
             e.room.bass = {5, false, 1};
         },
         0.5},
        {"+10 dB at 1",
         [](auto& e) {
             e.room.bass = {10, false, 1};
         },
         0.2},
        {"+12 dB at 0.9",
         [](auto& e) {
             // 0.28 is 1 - 0.9 * (1 - 0.2): the cut expected of +10 dB at full confidence, scaled
             // by 0.9.
             e.room.bass = {12, false, 0.9};
         },
         0.28},
        {"+1 dB at 1",
         [](auto& e) {
             e.room.bass = {1, false, 1};
         },
         1},
        {"base 0", [](auto& e) { e.requestedBaseWeight = 0; }, 0},
    };
    for (const auto& row : rows) {
        auto b = speaker(2);
        row.edit(b);
        const auto p = Planner::makeProposal(std::vector{speaker(1), b});
        // The two shares add up to 1. A raw weight of 0.28 gives 0.28 / 1.28 = 0.21875 here and
        // 0.78125 for the neutral speaker; a raw weight of 0 leaves that speaker everything.
        EXPECT_NEAR(weight(p, Band::bass, 1), row.rawWeight / (1 + row.rawWeight), 1e-12)
            << row.what;
        EXPECT_NEAR(weight(p, Band::bass, 0), 1 / (1 + row.rawWeight), 1e-12) << row.what;
    }

    // Nobody reproduces sub-bass: omitted, the rest allocated.
    const auto p = Planner::makeProposal(std::vector{speaker(1, 60), speaker(2, 53)}, [] {
        return test::roomUuid("5A000000-0000-4000-8000-000000000001");
    });
    const auto& subBass = p.allocations[0];
    EXPECT_TRUE(subBass.isOmittedForSafety);
    // An omitted band still lists both speakers, at weight 0, so lookups by speaker position keep
    // working.
    ASSERT_EQ(subBass.contributions.size(), 2u);
    EXPECT_EQ(subBass.contributions[0].normalizedWeight, 0);
    EXPECT_EQ(subBass.contributions[1].normalizedWeight, 0);
    EXPECT_FALSE(p.allocations[1].isOmittedForSafety);
    EXPECT_EQ(weight(p, Band::bass, 1), 0.5);
    // The revision comes from the generator passed as second argument, which makes it predictable
    // here.
    EXPECT_EQ(p.revision, test::roomUuid("5A000000-0000-4000-8000-000000000001"));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
