/*
 * Checks how stereo is spread over surround channels: which roles a number of outputs gets, which
 * layout a set of roles forms, and the matrix that turns a left and right sample into one sample
 * per role. defaultMatrix() builds the matrix for a layout kind, make() validates rows from a
 * caller, and sample() weighs a pair with the row of one role. The default rows are also compared
 * with stereoCoefficients(), so changing one of the two alone fails.
 */
#include "core/surround/surround_stereo_upmix_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/surround/surround_layout_recommendations.hpp"
#include "tests/core/surround/surround_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = SurroundStereoUpmixErrorCase;
using Kind = SurroundLayoutKind;
using Role = SurroundChannelRole;
using Rows = std::vector<SurroundStereoUpmixRow>;

// Of the counts tried, only 2 to 5 have a recommended layout; the others, even -1, give an empty
// list and no error. The order matters, because the vectors are compared element by element.
TEST(SurroundLayoutRecommendations, RolesByOutputCount) {
    const struct {
        int count;
        std::vector<Role> roles;
    } cases[] = {
        {-1, {}},
        {1, {}},
        {2, {Role::frontLeft, Role::frontRight}},
        {3, {Role::frontLeft, Role::center, Role::frontRight}},
        {4, {Role::frontLeft, Role::frontRight, Role::surroundLeft, Role::surroundRight}},
        {5,
         {Role::frontLeft, Role::center, Role::frontRight, Role::surroundLeft,
          Role::surroundRight}},
        {6, {}},
    };
    for (const auto& c : cases) {
        const auto roles = SurroundLayoutRecommendations::channelRoles(c.count);
        EXPECT_EQ(std::vector<Role>(roles.begin(), roles.end()), c.roles) << c.count;
    }
    EXPECT_TRUE(channelRoles(Kind::custom).empty());
}

// The order of the roles does not count, only which ones are there. A repeated role spoils the
// match: three entries with frontLeft twice are custom, not stereo. A set that fits no layout,
// such as left and center, is custom too.
TEST(SurroundLayoutKind, InferredFromTheRoleSet) {
    const struct {
        std::vector<Role> roles;
        Kind kind;
    } cases[] = {
        {{}, Kind::custom},
        {{Role::frontLeft}, Kind::custom},
        {{Role::frontRight, Role::frontLeft}, Kind::stereoTwoZero},
        {{Role::frontLeft, Role::frontRight, Role::frontLeft}, Kind::custom},
        {{Role::frontLeft, Role::center}, Kind::custom},
        {{Role::frontRight, Role::center, Role::frontLeft}, Kind::frontThreeZero},
        {{Role::surroundRight, Role::surroundLeft, Role::frontRight, Role::frontLeft},
         Kind::quadFourZero},
        {{Role::surroundRight, Role::surroundLeft, Role::frontRight, Role::center, Role::frontLeft},
         Kind::surroundFiveZero},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(surroundLayoutKind(c.roles), c.kind) << caseName(c.kind);
    }
}

// The receivers' fixed channel mix and the default matrices are one table.
TEST(SurroundStereoUpmixMatrix, DefaultMatricesAreTheRolesOwnCoefficients) {
    const struct {
        Kind kind;
        Rows rows;
    } cases[] = {
        {Kind::stereoTwoZero, {{Role::frontLeft, 1.0, 0.0}, {Role::frontRight, 0.0, 1.0}}},
        {Kind::frontThreeZero,
         {{Role::frontLeft, 1.0, 0.0}, {Role::center, 0.5, 0.5}, {Role::frontRight, 0.0, 1.0}}},
        {Kind::quadFourZero,
         {{Role::frontLeft, 1.0, 0.0},
          {Role::frontRight, 0.0, 1.0},
          {Role::surroundLeft, 0.5, 0.0},
          {Role::surroundRight, 0.0, 0.5}}},
        {Kind::surroundFiveZero,
         {{Role::frontLeft, 1.0, 0.0},
          {Role::center, 0.5, 0.5},
          {Role::frontRight, 0.0, 1.0},
          {Role::surroundLeft, 0.5, 0.0},
          {Role::surroundRight, 0.0, 0.5}}},
    };
    for (const auto& c : cases) {
        const auto matrix = SurroundStereoUpmixMatrix::defaultMatrix(c.kind);
        EXPECT_EQ(matrix,
                  (SurroundStereoUpmixMatrix{c.kind, SurroundUpmixStrategy::conservative, c.rows}))
            << caseName(c.kind);
        for (const auto& row : c.rows) {
            EXPECT_EQ(stereoCoefficients(row.channelRole),
                      std::make_pair(row.leftCoefficient, row.rightCoefficient));
        }
    }
    // Custom has no default rows. Here the error is invalidLayout, while make() reports
    // invalidMatrix for the same kind.
    EXPECT_CASE(SurroundStereoUpmixMatrix::defaultMatrix(Kind::custom), SurroundStereoUpmixError,
                Case::invalidLayout);
}

// Each case starts from valid front rows and names the error make() must give, if any. The
// strategy is checked before the layout: cinema with a custom layout is reported as
// unsupportedStrategy.
TEST(SurroundStereoUpmixMatrix, ValidationTable) {
    // Builds fresh rows on each call, so an edit in one case cannot reach the next.
    const auto front = [] {
        return Rows{
            {Role::frontLeft, 1.0, 0.0}, {Role::center, 0.5, 0.5}, {Role::frontRight, 0.0, 1.0}};
    };
    const struct {
        const char* what;
        Kind kind;
        SurroundUpmixStrategy strategy;
        std::function<void(Rows&)> edit;
        std::optional<Case> expected;
    } cases[] = {
        {"default", Kind::frontThreeZero, SurroundUpmixStrategy::conservative, [](Rows&) {},
         std::nullopt},
        {"rows in another order", Kind::frontThreeZero, SurroundUpmixStrategy::conservative,
         [](Rows& r) { std::swap(r[0], r[2]); }, std::nullopt},
        {"cinema, before the layout", Kind::custom, SurroundUpmixStrategy::cinema, [](Rows&) {},
         Case::unsupportedStrategy},
        {"music", Kind::frontThreeZero, SurroundUpmixStrategy::music, [](Rows&) {},
         Case::unsupportedStrategy},
        {"custom layout", Kind::custom, SurroundUpmixStrategy::conservative, [](Rows&) {},
         Case::invalidMatrix},
        {"extra row", Kind::frontThreeZero, SurroundUpmixStrategy::conservative,
         [](Rows& r) {
             // The same row is valid in the quad layout, so the refusal comes from adding a fourth
             // role to a three-channel one.
             r.push_back({Role::surroundLeft, 0.5, 0.0});
         },
         Case::invalidMatrix},
        {"repeated role", Kind::frontThreeZero, SurroundUpmixStrategy::conservative,
         [](Rows& r) { r[1].channelRole = Role::frontLeft; }, Case::invalidMatrix},
        {"role of another layout", Kind::frontThreeZero, SurroundUpmixStrategy::conservative,
         [](Rows& r) { r[1].channelRole = Role::surroundLeft; }, Case::invalidMatrix},
        {"0 and 0", Kind::frontThreeZero, SurroundUpmixStrategy::conservative,
         [](Rows& r) {
             // The sum is within the limit, but a row of two zeros would leave the channel silent.
             r[1] = {Role::center, 0.0, 0.0};
         },
         Case::invalidMatrix},
        {"0.6 and 0.5", Kind::frontThreeZero, SurroundUpmixStrategy::conservative,
         [](Rows& r) {
             // 0.6 + 0.5 = 1.1, so two full-scale samples of the same sign would go past 1.
             r[1] = {Role::center, 0.6, 0.5};
         },
         Case::invalidMatrix},
        {"negative", Kind::frontThreeZero, SurroundUpmixStrategy::conservative,
         [](Rows& r) {
             // The sum is 0.4, inside the limit, so the sign alone must cause the refusal.
             r[1] = {Role::center, -0.1, 0.5};
         },
         Case::invalidMatrix},
        {"NaN", Kind::frontThreeZero, SurroundUpmixStrategy::conservative,
         [](Rows& r) {
             // Comparisons with NaN are false, so a plain test for a sum above 1 would let this
             // row through.
             r[1] = {Role::center, NAN, 0.5};
         },
         Case::invalidMatrix},
        {"sum a hair above 1", Kind::frontThreeZero, SurroundUpmixStrategy::conservative,
         [](Rows& r) {
             // The sum exceeds 1 by 0.00000005, which must fall within the tolerance.
             r[1] = {Role::center, 0.5, 0.50000005};
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto rows = front();
        c.edit(rows);
        if (c.expected) {
            EXPECT_CASE(SurroundStereoUpmixMatrix::make(c.kind, c.strategy, rows),
                        SurroundStereoUpmixError, *c.expected)
                << c.what;
        } else {
            // The rows come back in the caller's order, even when the first and third are swapped.
            EXPECT_EQ(SurroundStereoUpmixMatrix::make(c.kind, c.strategy, rows).rows, rows)
                << c.what;
        }
    }
}

// A quad layout has no center, so asking for it fails with missingChannelRole. That check comes
// before the one for finite samples: a NaN for the missing role still reports the role.
TEST(SurroundStereoUpmixMatrix, SamplesClampAndReportTheRoleFirst) {
    const auto quad = SurroundStereoUpmixMatrix::defaultMatrix(Kind::quadFourZero);
    const auto five = SurroundStereoUpmixMatrix::defaultMatrix(Kind::surroundFiveZero);
    EXPECT_CASE(quad.coefficients(Role::center), SurroundStereoUpmixError,
                Case::missingChannelRole);
    EXPECT_CASE(quad.sample(Role::center, NAN, 0.0), SurroundStereoUpmixError,
                Case::missingChannelRole);
    EXPECT_CASE(five.sample(Role::center, 0.0, INFINITY), SurroundStereoUpmixError,
                Case::invalidSample);
    // The weighted sum is clamped to the range -1 to 1, so 3.0 times 1.0 comes out as 1.0.
    EXPECT_EQ(five.sample(Role::frontLeft, 3.0, 0.0), 1.0);
    EXPECT_EQ(five.sample(Role::frontLeft, -3.0, 0.0), -1.0);
    EXPECT_EQ(five.sample(Role::center, 1.0, -1.0), 0.0);
    // 0.9 times 0.0 plus 0.5 times 0.5 is 0.25; the left sample has no part in the right surround.
    EXPECT_EQ(five.sample(Role::surroundRight, 0.9, 0.5), 0.25);
}

TEST(SurroundStereoUpmixMatrixJson, GoldenAndUnknownNames) {
    test::expectGolden(SurroundStereoUpmixMatrix::defaultMatrix(Kind::stereoTwoZero),
                       R"({"layoutKind":"stereoTwoZero","strategy":"conservative","rows":[
                           {"channelRole":"frontLeft","leftCoefficient":1.0,"rightCoefficient":0.0},
                           {"channelRole":"frontRight","leftCoefficient":0.0,"rightCoefficient":1.0}]})");
    // Names must match in full: stereo is not stereoTwoZero, and lfe below is not one of the
    // roles.
    EXPECT_NE(test::decodingFailure<SurroundStereoUpmixMatrix>(
                  R"({"layoutKind":"stereo","strategy":"conservative","rows":[]})"),
              "decoded");
    EXPECT_NE(test::decodingFailure<SurroundStereoUpmixRow>(
                  R"({"channelRole":"lfe","leftCoefficient":1,"rightCoefficient":0})"),
              "decoded");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
