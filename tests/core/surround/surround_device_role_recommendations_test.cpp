/*
 * Pins down which surround channel a device gets and which error refuses a bad device list. The
 * plain recommendations take the devices plus the confirmed left and right ends; the mixed ones
 * add an optional Mac and give the plain answer when it is absent. The default generator goes from
 * output nodes to a complete speaker group, dealing out roles by position, and the last test runs
 * it on seeded random outputs. Identifiers come from a counter, so whole groups can be compared
 * with literal values.
 */
#include "core/surround/surround_device_role_recommendations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "core/surround/surround_layout_generator.hpp"
#include "core/surround/surround_layout_recommendations.hpp"
#include "core/surround/surround_layout_validation_error.hpp"
#include "tests/core/surround/surround_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::device;
using Case = SurroundDeviceRoleAssignmentErrorCase;
using Role = SurroundChannelRole;

const DeviceID L = device(1);
const DeviceID R = device(2);
const DeviceID A = device(3);
const DeviceID B = device(4);
const DeviceID C = device(5);
const DeviceID Mac = device(9);

// The two ends keep the front roles wherever they stand in the list. One remaining device becomes
// center and two become surrounds, so three devices give no surround and four give no center.
TEST(SurroundDeviceRoleRecommendations, LayoutsFollowTheConfirmedEnds) {
    const struct {
        const char* what;
        std::vector<DeviceID> devices;
        SurroundDeviceRoles roles;
    } cases[] = {
        {"pair", {R, L}, {{L, Role::frontLeft}, {R, Role::frontRight}}},
        {"A, L, R", {A, L, R}, {{L, Role::frontLeft}, {R, Role::frontRight}, {A, Role::center}}},
        {"L, R, A, B",
         {L, R, A, B},
         {{L, Role::frontLeft},
          {R, Role::frontRight},
          {A, Role::surroundLeft},
          {B, Role::surroundRight}}},
        // The caller's order runs right to left: the others are reversed.
        {"R, L, A, B",
         {R, L, A, B},
         {{L, Role::frontLeft},
          {R, Role::frontRight},
          {B, Role::surroundLeft},
          {A, Role::surroundRight}}},
    };
    // The ends passed are L and R in each row, so their positions in the list decide the
    // direction. In L, R, A, B the left end comes first and A becomes surroundLeft; in R, L, A, B
    // the right end comes first, the rest are read backwards and B becomes surroundLeft.
    for (const auto& c : cases) {
        EXPECT_EQ(SurroundDeviceRoleRecommendations::assignments(c.devices, L, R), c.roles)
            << c.what;
    }
}

// The one-device row also lacks R, yet the count is what gets reported, so the count is tested
// before the ends. The repeated device sits in a list of three, a permitted count, and so reaches
// the duplicate test. The ends have to be two different devices, both listed.
TEST(SurroundDeviceRoleRecommendations, Refusals) {
    const struct {
        const char* what;
        std::vector<DeviceID> devices;
        DeviceID left;
        DeviceID right;
        Case expected;
    } cases[] = {
        {"one device", {L}, L, R, Case::invalidDeviceCount},
        {"five devices", {L, R, A, B, C}, L, R, Case::invalidDeviceCount},
        {"repeated device", {L, R, L}, L, R, Case::duplicateDevice},
        {"left is right", {L, R, A}, L, L, Case::invalidStereoEndpoints},
        {"left not listed", {A, R, B}, L, R, Case::invalidStereoEndpoints},
    };
    for (const auto& c : cases) {
        EXPECT_CASE(SurroundDeviceRoleRecommendations::assignments(c.devices, c.left, c.right),
                    SurroundDeviceRoleAssignmentError, c.expected)
            << c.what;
    }
}

// The number of remotes decides where the Mac goes: frontLeft beside one, center with two or four,
// surroundRight with three, where the remote left over after the ends is surroundLeft. With four,
// the two left over follow the same direction rule as the plain assignment: R, A, B, L has the
// right end first, so B becomes surroundLeft.
TEST(MixedSurroundDeviceRoleRecommendations, TheMacTakesCenterOrTheLastSurround) {
    const struct {
        const char* what;
        std::vector<DeviceID> remote;
        std::optional<DeviceID> left;
        std::optional<DeviceID> right;
        SurroundDeviceRoles roles;
    } cases[] = {
        {"one remote, no ends needed",
         {A},
         std::nullopt,
         std::nullopt,
         {{Mac, Role::frontLeft}, {A, Role::frontRight}}},
        {"two remote",
         {L, R},
         L,
         R,
         {{L, Role::frontLeft}, {R, Role::frontRight}, {Mac, Role::center}}},
        {"three remote",
         {L, R, A},
         L,
         R,
         {{L, Role::frontLeft},
          {R, Role::frontRight},
          {A, Role::surroundLeft},
          {Mac, Role::surroundRight}}},
        {"four remote",
         {L, A, B, R},
         L,
         R,
         {{L, Role::frontLeft},
          {R, Role::frontRight},
          {Mac, Role::center},
          {A, Role::surroundLeft},
          {B, Role::surroundRight}}},
        {"four remote, right first",
         {R, A, B, L},
         L,
         R,
         {{L, Role::frontLeft},
          {R, Role::frontRight},
          {Mac, Role::center},
          {B, Role::surroundLeft},
          {A, Role::surroundRight}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            MixedSurroundDeviceRoleRecommendations::assignments(c.remote, Mac, c.left, c.right),
            c.roles)
            << c.what;
    }
    // Without the Mac it is the plain assignment.
    EXPECT_EQ(MixedSurroundDeviceRoleRecommendations::assignments(std::vector{A, L, R},
                                                                  std::nullopt, L, R),
              SurroundDeviceRoleRecommendations::assignments(std::vector{A, L, R}, L, R));
}

// With the Mac present, a bad number of remotes is refused as duplicateDevice, like a real repeat,
// so the case alone does not tell a caller which it was. Without the Mac the plain rules answer,
// and a single remote gives invalidDeviceCount.
TEST(MixedSurroundDeviceRoleRecommendations, Refusals) {
    const struct {
        const char* what;
        std::vector<DeviceID> remote;
        std::optional<DeviceID> mac;
        std::optional<DeviceID> left;
        std::optional<DeviceID> right;
        Case expected;
    } cases[] = {
        {"no remote", {}, Mac, L, R, Case::duplicateDevice},
        {"five remote", {L, R, A, B, C}, Mac, L, R, Case::duplicateDevice},
        {"repeated remote", {L, R, R}, Mac, L, R, Case::duplicateDevice},
        {"Mac among the remote", {L, R, Mac}, Mac, L, R, Case::duplicateDevice},
        {"one remote without the Mac", {L}, std::nullopt, L, R, Case::invalidDeviceCount},
        {"no right without the Mac",
         {L, R},
         std::nullopt,
         L,
         std::nullopt,
         Case::invalidStereoEndpoints},
        {"no right with the Mac", {L, R}, Mac, L, std::nullopt, Case::invalidStereoEndpoints},
        {"Mac as left", {A, R}, Mac, Mac, R, Case::invalidStereoEndpoints},
    };
    for (const auto& c : cases) {
        EXPECT_CASE(
            MixedSurroundDeviceRoleRecommendations::assignments(c.remote, c.mac, c.left, c.right),
            SurroundDeviceRoleAssignmentError, c.expected)
            << c.what;
    }
}

SurroundOutputNode output(int n, SurroundOutputDeviceKind kind) {
    return {test::id(10 + n),
            device(20 + n),
            kind,
            "출력 " + std::to_string(n),
            {{48000}, {AudioCodec::pcmInt16}, 2, true, true, true}};
}

// A new generator brings a new counter, so identifiers start again at 1 and groups from separate
// calls repeat them.
DefaultSurroundLayoutGenerator generator(std::string name = "기본 그룹") {
    return {std::move(name), SurroundSourceMode::stereoUpmix, SurroundUpmixStrategy::conservative,
            SurroundLatencyPreset::lowLatency, test::CountingIdentifiers{}};
}

// Roles are dealt out by position, not by kind: the Mac is center here because it is second of
// three. The random test below puts it elsewhere and expects the same table.
TEST(DefaultSurroundLayoutGenerator, GivesTheTableRolesInOutputOrder) {
    const std::vector outputs{output(1, SurroundOutputDeviceKind::iPadRemote),
                              output(2, SurroundOutputDeviceKind::macLocal),
                              output(3, SurroundOutputDeviceKind::iPhoneRemote)};
    const auto group = generator().makeGroup(outputs);
    // The assignments take counter values 1 to 3 and the group takes 4, so the group's identifier
    // has to be drawn after theirs.
    const SurroundSpeakerGroup expected{test::numberedID(9, 4),
                                        "기본 그룹",
                                        true,
                                        {{test::numberedID(9, 1), outputs[0].id, Role::frontLeft,
                                          1.0f, 0.0, std::nullopt, false, true},
                                         {test::numberedID(9, 2), outputs[1].id, Role::center, 1.0f,
                                          0.0, std::nullopt, false, true},
                                         {test::numberedID(9, 3), outputs[2].id, Role::frontRight,
                                          1.0f, 0.0, std::nullopt, false, true}},
                                        SurroundSourceMode::stereoUpmix,
                                        SurroundUpmixStrategy::conservative,
                                        SurroundLatencyPreset::lowLatency};
    EXPECT_EQ(group, expected);
}

TEST(DefaultSurroundLayoutGenerator, PassesTheValidatorsErrorsOn) {
    std::vector<SurroundOutputNode> six;
    for (int n = 1; n <= 6; ++n) six.push_back(output(n, SurroundOutputDeviceKind::iPadRemote));
    EXPECT_CASE(generator().makeGroup(six), SurroundLayoutValidationError,
                SurroundLayoutValidationErrorCase::invalidOutputCount);
    // Two outputs are an accepted count, so it is the name that gets this group refused.
    const std::vector two{output(1, SurroundOutputDeviceKind::iPadRemote),
                          output(2, SurroundOutputDeviceKind::iPadRemote)};
    EXPECT_CASE(generator("").makeGroup(two), SurroundLayoutValidationError,
                SurroundLayoutValidationErrorCase::invalidGroupName);
}

// Outputs and roles are paired by index until one list ends: two outputs and one role give one
// assignment, for outputs[0], and outputs[1] is left without a role and without an error.
TEST(SurroundSpeakerAssignment, DefaultAssignmentsStopAtTheShorterList) {
    const std::vector outputs{output(1, SurroundOutputDeviceKind::iPadRemote),
                              output(2, SurroundOutputDeviceKind::iPadRemote)};
    const std::vector roles{Role::center};
    const auto assignments =
        SurroundSpeakerAssignment::defaultAssignments(outputs, roles, test::CountingIdentifiers{});
    ASSERT_EQ(assignments.size(), 1u);
    // The extra parentheses keep the commas inside the braces from being read as macro argument
    // separators.
    EXPECT_EQ(assignments[0],
              (SurroundSpeakerAssignment{test::numberedID(9, 1), outputs[0].id, Role::center, 1.0f,
                                         0.0, std::nullopt, false, true}));
}

// Seeded: every group the generator makes from valid outputs validates and
// carries the roles of its count.
TEST(DefaultSurroundLayoutGenerator, EveryGroupItMakesValidates) {
    // The seed repeats the run with a given standard library. The C++ standard fixes the engine's
    // output but not that of uniform_int_distribution, so another library may draw other groups.
    std::mt19937 random(22);
    for (int round = 0; round < 200; ++round) {
        const int count = std::uniform_int_distribution<int>(2, 5)(random);
        // -1 stands for no Mac: with a count of 3 the draw is from -1, 0, 1 and 2.
        const int macAt = std::uniform_int_distribution<int>(-1, count - 1)(random);
        std::vector<SurroundOutputNode> outputs;
        for (int n = 0; n < count; ++n) {
            const auto kind = n == macAt     ? SurroundOutputDeviceKind::macLocal
                              : random() % 2 ? SurroundOutputDeviceKind::iPadRemote
                                             : SurroundOutputDeviceKind::iPhoneRemote;
            // Five numbers are set aside per round and n stays below 5, so outputs never share an
            // identifier: round 2 uses 10 to 14.
            outputs.push_back(output(round * 5 + n, kind));
        }
        // Keeps the input valid: five outputs are tried with a Mac among them, so when none was
        // drawn the first output becomes it.
        if (macAt < 0 && count == 5) outputs[0].kind = SurroundOutputDeviceKind::macLocal;
        const auto group = generator().makeGroup(outputs);
        EXPECT_NO_THROW(group.validate(outputs));
        std::vector<Role> roles;
        for (const auto& assignment : group.assignments) roles.push_back(assignment.channelRole);
        const auto expected = SurroundLayoutRecommendations::channelRoles(count);
        EXPECT_EQ(roles, std::vector<Role>(expected.begin(), expected.end()));
        EXPECT_NE(group.layoutKind(), SurroundLayoutKind::custom);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
