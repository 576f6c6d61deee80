/*
 * Tests when a skin may be switched without the user acting, and how the thresholds behind that
 * decision are built and stored. The decision tests start from an Evaluation that passes with
 * nothing to spare and change one thing at a time, so a changed answer points at a single
 * condition. The remaining tests show the two ways to get a policy: make() pulls thresholds into
 * range, while decoding JSON keeps them as read.
 */
#include "core/skin/auto_material_skin_policy.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Comparisons with NaN are false, so a condition written as "refuse if below the bound" would let
// it through. The NaN cases below pin that it refuses instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Passes every test of the standard policy exactly at its bound. 0.16 - 0.08
// is exactly 0.08 in binary (0.58 - 0.50 is not).
struct Evaluation {
    AutoMaterialSkinMode mode = AutoMaterialSkinMode::automaticWithUserConsent;
    // Order matters: the first entry is the candidate whose confidence and duration are tested,
    // and its lead is measured against the second.
    std::vector<MaterialSkinRecommendation> recommendations{
        {MaterialSpeakerSkinID::silverAluminum, 0.16, 0.35, 15},
        {MaterialSpeakerSkinID::blackEbony, 0.08, 0, 15},
    };
    int stableWindows = 3;
    double secondsSinceLastSwitch = 60;
    AutoMaterialSkinPolicy policy = AutoMaterialSkinPolicy::standard();

    bool decide() const {
        return policy.shouldSwitchAutomatically(mode, recommendations, stableWindows,
                                                secondsSinceLastSwitch);
    }
};

TEST(AutoMaterialSkinPolicy, SwitchesOnlyWhenEveryInclusiveTestHolds) {
    // The table rests on this difference being exact. Were it rounded below 0.08, the first case
    // would fail for a reason unrelated to the policy.
    ASSERT_EQ(0.16 - 0.08, 0.08);
    struct Case {
        const char* what;
        std::function<void(Evaluation&)> edit;
        bool expected;
    };
    const Case cases[] = {
        {"every test exactly at its bound", [](auto&) {}, true},
        {"recommend only", [](auto& e) { e.mode = AutoMaterialSkinMode::recommendOnly; }, false},
        {"no recommendation", [](auto& e) { e.recommendations.clear(); }, false},
        {"14.99 s analysed", [](auto& e) { e.recommendations[0].analyzedDurationSeconds = 14.99; },
         false},
        {"confidence 0.349", [](auto& e) { e.recommendations[0].confidence = 0.349; }, false},
        {"two stable windows", [](auto& e) { e.stableWindows = 2; }, false},
        {"59.9 s since the last switch", [](auto& e) { e.secondsSinceLastSwitch = 59.9; }, false},
        {"a lead of 0.07999999999999996",
         [](auto& e) {
             // In binary 0.58 - 0.50 comes out just under 0.08, and the lead test has no tolerance
             // to make up for it.
             e.recommendations[0].score = 0.58;
             e.recommendations[1].score = 0.50;
         },
         false},
        {"scores 0.50 and 0.43",
         [](auto& e) {
             // The lead is about 0.07 here, short of the bound by far more than rounding.
             e.recommendations[0].score = 0.50;
             e.recommendations[1].score = 0.43;
         },
         false},
        {"one recommendation scoring 0.08",
         [](auto& e) {
             // With no second entry the lead is taken against zero: 0.08 - 0 meets the bound.
             // Confidence and duration keep their passing values.
             e.recommendations.resize(1);
             e.recommendations[0].score = 0.08;
         },
         true},
        {"a NaN confidence", [](auto& e) { e.recommendations[0].confidence = kNaN; }, false},
        {"a NaN duration", [](auto& e) { e.recommendations[0].analyzedDurationSeconds = kNaN; },
         false},
        {"a NaN score", [](auto& e) { e.recommendations[1].score = kNaN; }, false},
        {"NaN seconds since the last switch", [](auto& e) { e.secondsSinceLastSwitch = kNaN; },
         false},
        {"a NaN lead threshold", [](auto& e) { e.policy.minimumScoreLead = kNaN; }, false},
        {"a third, higher-scoring entry does not matter",
         [](auto& e) {
             // Entries are taken by position, not by score, so the lead remains 0.16 - 0.08 even
             // though 0.9 is the highest score in the list.
             e.recommendations.push_back({MaterialSpeakerSkinID::brownPaulownia, 0.9});
         },
         true},
    };
    for (const auto& c : cases) {
        // A new Evaluation for each case keeps one edit from leaking into the next.
        Evaluation evaluation;
        c.edit(evaluation);
        EXPECT_EQ(evaluation.decide(), c.expected) << c.what;
    }
}

TEST(AutoMaterialSkinPolicy, RecommendOnlyNeverSwitches) {
    Evaluation evaluation;
    evaluation.mode = AutoMaterialSkinMode::recommendOnly;
    // Score, confidence and duration, like the windows and seconds below, are far past their
    // bounds, which leaves the mode as the sole reason to refuse.
    evaluation.recommendations = {{MaterialSpeakerSkinID::blackEbony, 1, 1, 86'400}};
    evaluation.stableWindows = 1000;
    evaluation.secondsSinceLastSwitch = 1e9;
    EXPECT_FALSE(evaluation.decide());
}

TEST(AutoMaterialSkinPolicy, MakeClampsEachThreshold) {
    // Each argument is out of range: 2 rises to 5, 1.4 falls to 1, -0.2 rises to 0, 0 windows
    // become 2, 10 s become 15, and the transitions of 300 and 5000 ms become 1000 and 2000.
    const auto policy = AutoMaterialSkinPolicy::make(2, 1.4, -0.2, 0, 10, 300, 5000);
    EXPECT_EQ(policy, (AutoMaterialSkinPolicy{5, 1, 0, 2, 15, 1000, 2000}));
    // A bound itself stays.
    EXPECT_EQ(AutoMaterialSkinPolicy::make(5, 0, 1, 2, 15, 1000, 2000),
              (AutoMaterialSkinPolicy{5, 0, 1, 2, 15, 1000, 2000}));
    // The standard thresholds lie within the ranges, so passing them through make() changes
    // nothing.
    EXPECT_EQ(AutoMaterialSkinPolicy::make(15, 0.35, 0.08, 3, 60, 1500, 1500),
              AutoMaterialSkinPolicy::standard());
    // A threshold that is not a number takes the standard one.
    EXPECT_EQ(AutoMaterialSkinPolicy::make(kNaN, kNaN, kNaN, 3, kNaN, 1500, 1500),
              AutoMaterialSkinPolicy::standard());
}

TEST(AutoMaterialSkinPolicy, JsonIsKeyedByFieldAndNotRepaired) {
    test::expectGolden(AutoMaterialSkinPolicy::standard(), R"({
        "minimumAnalysisSeconds": 15.0, "minimumConfidence": 0.35, "minimumScoreLead": 0.08,
        "minimumStableWindows": 3, "switchCooldownSeconds": 60.0,
        "audioTransitionMilliseconds": 1500, "visualTransitionMilliseconds": 1500})");
    auto json = json::encode(AutoMaterialSkinPolicy::standard());
    // Both values are under the floors of make(), 15 s and 2 windows. They come back unchanged, so
    // a decoded policy can hold thresholds that make() would not produce.
    json["switchCooldownSeconds"] = 10;
    json["minimumStableWindows"] = 0;
    const auto decoded = json::decode<AutoMaterialSkinPolicy>(json);
    EXPECT_EQ(decoded.switchCooldownSeconds, 10);
    EXPECT_EQ(decoded.minimumStableWindows, 0);

    // A missing key is an error that names the key; no standard value is filled in.
    json.erase("visualTransitionMilliseconds");
    try {
        (void)json::decode<AutoMaterialSkinPolicy>(json);
        ADD_FAILURE() << "decoded without a key";
    } catch (const JsonCodingError& error) {
        EXPECT_EQ(error.path(), "visualTransitionMilliseconds");
    }
}

TEST(AutoMaterialSkinMode, IsStoredAsItsCaseName) {
    EXPECT_EQ(encodeJsonText(AutoMaterialSkinMode::automaticWithUserConsent),
              R"("automaticWithUserConsent")");
    EXPECT_EQ(caseFromName<AutoMaterialSkinMode>("recommendOnly"),
              AutoMaterialSkinMode::recommendOnly);
    // An unknown name gives an empty optional rather than an exception or a default mode.
    EXPECT_EQ(caseFromName<AutoMaterialSkinMode>("automatic"), std::nullopt);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
