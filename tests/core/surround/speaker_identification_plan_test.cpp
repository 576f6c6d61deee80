/*
 * Checks how a plan gives an ordered row of devices their roles, how a user's confirmation changes
 * it, and when it may be saved and restored. Plan::make builds the proper shapes, while invalid
 * plans are written out directly as aggregates, which skips its checks. Swapping and confirming
 * return new plans based on the user's selection, except for a single device, and only such plans
 * pass through storage.
 */
#include "core/surround/speaker_identification_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/surround/surround_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::device;
using Basis = SpeakerIdentificationBasis;
using Case = SpeakerIdentificationErrorCase;
using Plan = SpeakerIdentificationPlan;
using Role = SpeakerIdentificationRole;

// Four distinct devices in a fixed order. The plans refer to them by position, so the first of a
// list is the left end and the last the right one.
const DeviceID A = device(1);
const DeviceID B = device(2);
const DeviceID C = device(3);
const DeviceID D = device(4);

TEST(SpeakerIdentificationPlan, BuildsEndsAndCandidatesInOrder) {
    // A lone device plays both sides itself. From two on, the ends become left and right, and
    // whatever lies between them is only a candidate.
    const struct {
        std::vector<DeviceID> devices;
        std::vector<SpeakerIdentificationAssignment> assignments;
    } cases[] = {
        {{A}, {{A, Role::internalStereo}}},
        {{A, B}, {{A, Role::left}, {B, Role::right}}},
        {{A, B, C, D},
         {{A, Role::left},
          {B, Role::spatialCandidate},
          {C, Role::spatialCandidate},
          {D, Role::right}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Plan::make(c.devices, Basis::cameraCalibration),
                  (Plan{c.assignments, Basis::cameraCalibration}));
    }
    // In the third row both rules are broken, so its result fixes which check runs first. In the
    // last row the repeated devices are not neighbours, so comparing adjacent entries would miss
    // them.
    const struct {
        std::vector<DeviceID> devices;
        Case expected;
    } refusals[] = {
        {{}, Case::invalidSpeakerCount},
        {{A, B, C, D, device(5)}, Case::invalidSpeakerCount},
        {{A, A, A, A, A}, Case::invalidSpeakerCount},  // the count comes first
        {{A, B, A}, Case::duplicateSpeaker},
    };
    for (const auto& c : refusals) {
        EXPECT_CASE(Plan::make(c.devices, Basis::userSelection), SpeakerIdentificationError,
                    c.expected);
    }
}

TEST(SpeakerIdentificationPlan, ValidationRefusesEveryOtherShape) {
    // One rule is broken in each shape, among them two lefts, a lone left, internal stereo beside
    // a second device, one device at both ends and a row without a right end. The five-device row
    // has correct ends, so only its length is wrong. Unlike make, validate reports a single error
    // for all of them.
    const std::vector<Plan> invalid{
        {{{A, Role::left}, {B, Role::left}}, Basis::userSelection},
        {{{A, Role::left}}, Basis::userSelection},
        {{{A, Role::internalStereo}, {B, Role::right}}, Basis::userSelection},
        {{{A, Role::left}, {A, Role::right}}, Basis::userSelection},
        {{{A, Role::left}, {B, Role::spatialCandidate}}, Basis::userSelection},
        {{}, Basis::userSelection},
        {{{A, Role::left},
          {B, Role::spatialCandidate},
          {C, Role::spatialCandidate},
          {device(5), Role::spatialCandidate},
          {D, Role::right}},
         Basis::userSelection},
    };
    for (const auto& plan : invalid) {
        EXPECT_CASE(plan.validate(), SpeakerIdentificationError, Case::invalidAssignment)
            << encodeJsonText(plan);
    }
}

TEST(SpeakerIdentificationPlan, SwapAndConfirmYieldAUserSelection) {
    const auto three = Plan::make(std::vector{A, B, C}, Basis::logicalDisplayLayout);
    // Only the roles of the ends change places. The devices keep their order and the candidate
    // keeps its role, so afterwards the first entry is the right one.
    EXPECT_EQ(three.swappingLeftAndRight(),
              (Plan{{{A, Role::right}, {B, Role::spatialCandidate}, {C, Role::left}},
                    Basis::userSelection}));
    const auto pair = Plan::make(std::vector{A, C}, Basis::stableDeviceOrder);
    // C was the right end, so naming it as left swaps the pair.
    EXPECT_EQ(pair.confirmingLeftDevice(C),
              (Plan{{{A, Role::right}, {C, Role::left}}, Basis::userSelection}));
    // A is left already, so the roles stay as they are. The basis still changes, because the user
    // has now confirmed what was only derived from the device order.
    EXPECT_EQ(pair.confirmingLeftDevice(A), (Plan{pair.assignments, Basis::userSelection}));
    // B is in the plan but only as a candidate, and D below is not in it at all. Both are refused
    // with the same error.
    EXPECT_CASE(three.confirmingLeftDevice(B), SpeakerIdentificationError,
                Case::selectedDeviceIsNotStereoEndpoint);
    EXPECT_CASE(pair.confirmingLeftDevice(D), SpeakerIdentificationError,
                Case::selectedDeviceIsNotStereoEndpoint);
    // A is an end here, so the selection itself would be acceptable. The error shows that the plan
    // is validated before the device is looked up.
    const Plan broken{{{A, Role::right}, {B, Role::right}}, Basis::stableDeviceOrder};
    EXPECT_CASE(broken.confirmingLeftDevice(A), SpeakerIdentificationError,
                Case::invalidAssignment);

    // One device is returned as it is, basis included.
    const auto single = Plan::make(std::vector{A}, Basis::cameraCalibration);
    EXPECT_EQ(single.swappingLeftAndRight(), single);
    // With one device there is no left to confirm, so even a device outside the plan is accepted
    // without an error.
    EXPECT_EQ(single.confirmingLeftDevice(D), single);
}

TEST(SpeakerIdentificationPlan, LookupsAndEndpoints) {
    const auto four = Plan::make(std::vector{A, B, C, D}, Basis::userSelection);
    EXPECT_TRUE(four.hasMultipleAssignments());
    EXPECT_EQ(four.stereoEndpointAssignments(),
              (std::vector<SpeakerIdentificationAssignment>{{A, Role::left}, {D, Role::right}}));
    // Two devices have this role; the lookup returns the first in plan order.
    EXPECT_EQ(four.assignment(Role::spatialCandidate),
              (SpeakerIdentificationAssignment{B, Role::spatialCandidate}));
    EXPECT_EQ(four.assignment(Role::internalStereo), std::nullopt);
    const auto single = Plan::make(std::vector{A}, Basis::userSelection);
    EXPECT_FALSE(single.hasMultipleAssignments());
    // The single internal stereo device counts as the endpoints of its plan, so callers get one
    // entry here and not the usual two.
    EXPECT_EQ(single.stereoEndpointAssignments(), single.assignments);
}

TEST(SpeakerIdentificationPlan, RestorableOnlyForExactlyItsDevices) {
    // The devices are compared as a set, so their order does not matter. The row with A twice has
    // the right count but lacks B, which shows that comparing sizes alone is not enough.
    const Plan stored{{{A, Role::left}, {B, Role::right}}, Basis::userSelection};
    const struct {
        std::vector<DeviceID> devices;
        bool restorable;
    } cases[] = {
        {{B, A}, true}, {{A}, false}, {{A, B, C}, false}, {{A, C}, false}, {{A, A}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stored.isRestorableUserSelection(c.devices), c.restorable);
    }
    // The devices match in this check and the next. What rules out the plans is the basis in the
    // first and the two left roles in the second.
    EXPECT_FALSE((Plan{stored.assignments, Basis::logicalDisplayLayout})
                     .isRestorableUserSelection(std::vector{A, B}));
    EXPECT_FALSE((Plan{{{A, Role::left}, {B, Role::left}}, Basis::userSelection})
                     .isRestorableUserSelection(std::vector{A, B}));
}

TEST(SpeakerIdentificationPlanJson, GoldenAndUnknownRole) {
    // Confirming the device that is left already turns the derived basis into userSelection, which
    // the golden text then shows.
    const auto confirmed =
        Plan::make(std::vector{A, B}, Basis::stableDeviceOrder).confirmingLeftDevice(A);
    test::expectGolden(confirmed, R"({"assignments":[
        {"deviceID":{"rawValue":"10000000-0000-0000-0000-000000000001"},"role":"left"},
        {"deviceID":{"rawValue":"10000000-0000-0000-0000-000000000002"},"role":"right"}],
        "basis":"userSelection"})");
    test::expectGolden(confirmed.confirmingLeftDevice(B), R"({"assignments":[
        {"deviceID":{"rawValue":"10000000-0000-0000-0000-000000000001"},"role":"right"},
        {"deviceID":{"rawValue":"10000000-0000-0000-0000-000000000002"},"role":"left"}],
        "basis":"userSelection"})");
    EXPECT_NE(test::decodingFailure<Plan>(R"({"assignments":[
        {"deviceID":{"rawValue":"10000000-0000-0000-0000-000000000001"},"role":"center"}],
        "basis":"userSelection"})"),
              "decoded");
    // The basis has no default: leaving it out is a decoding failure, even with an empty list of
    // assignments.
    EXPECT_NE(test::decodingFailure<Plan>(R"({"assignments":[]})"), "decoded");
}

// Copies the characters unchanged and without a terminator, so broken text reaches the reader
// exactly as written.
Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

TEST(SpeakerIdentificationPlanStorage, OnlyAValidUserSelectionIsStoredOrRead) {
    const auto confirmed = Plan::make(std::vector{A, B}, Basis::userSelection);
    const auto stored = confirmed.storedValue();
    ASSERT_TRUE(stored);
    // The stored form is the plain JSON text of the plan, so a change to the encoding also affects
    // values that were saved earlier.
    EXPECT_EQ(std::string(stored->begin(), stored->end()), encodeJsonText(confirmed));
    EXPECT_EQ(Plan::fromStoredValue(*stored), confirmed);
    // Pins the key literally, since plans saved under one key would not be found under another.
    EXPECT_EQ(Plan::storageKey, "Quorvel.Host.ConfirmedSpeakerIdentificationPlan.v1");

    // Each of these two breaks one condition for saving: the first is valid but not chosen by the
    // user, the second is chosen but has two lefts. Neither throws; there is simply nothing to
    // store.
    const Plan layout{confirmed.assignments, Basis::logicalDisplayLayout};
    const Plan invalid{{{A, Role::left}, {B, Role::left}}, Basis::userSelection};
    EXPECT_EQ(layout.storedValue(), std::nullopt);
    EXPECT_EQ(invalid.storedValue(), std::nullopt);

    // Encoding does not validate, so both plans can be turned into well-formed text. That lets the
    // loop below show that reading applies the same conditions as saving.
    const std::string unconfirmed = encodeJsonText(layout);
    const std::string twoLefts = encodeJsonText(invalid);
    // The values fail at different stages: no complete JSON, bytes that are not UTF-8, the wrong
    // type, or a plan that decodes but breaks a rule. All end in an empty result instead of an
    // exception, so a caller handles damaged storage like a missing plan.
    for (const Bytes& value :
         {bytesOf(""), bytesOf("{"), bytesOf("null"), bytesOf("\xff\xfe"), bytesOf(unconfirmed),
          bytesOf(twoLefts), bytesOf(R"({"assignments":[],"basis":"userSelection"})"),
          bytesOf(R"({"assignments":5,"basis":"userSelection"})")}) {
        EXPECT_EQ(Plan::fromStoredValue(value), std::nullopt)
            << std::string(value.begin(), value.end());
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
