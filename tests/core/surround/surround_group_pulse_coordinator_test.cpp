/*
 * Exercises the host's side of a short test pulse that several receivers play together. A plan
 * names the participants and the tone, and its validation also guards the coordinator's
 * construction. The coordinator then changes phase as receipts arrive: ready from the
 * participants, a scheduleStart call that fixes one target time, then started and completed
 * receipts. Failed and cancelled receipts lead out of that path. Refused calls have to leave the
 * coordinator as it was, which several tests verify by comparing it with a whole copy.
 */
#include "core/surround/surround_group_pulse_coordinator.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/surround/surround_group_pulse_error.hpp"
#include "tests/core/surround/surround_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::device;
using test::id;
using Case = SurroundGroupPulseErrorCase;
using Phase = SurroundGroupPulseCoordinatorPhase;
using ReceiptPhase = SurroundGroupPulsePhase;
using Role = SurroundChannelRole;

const DeviceID A = device(11);
const DeviceID B = device(12);

// The host's own pulse: 880 Hz for 80 ms at -30 dBFS.
SurroundGroupPulsePlan validPlan() {
    return {id(1), id(2), id(3), {{A, Role::frontLeft}, {B, Role::frontRight}}, 880.0, 80, -30.0};
}

// Rows that break two rules at once show which check comes first. A zero group identifier beats
// the participant count, and the count beats a shared role. Receivers' own identifiers are tested
// after the duplicates: two zero receivers are a duplicateParticipant, while a single zero
// receiver is an invalidIdentifier.
TEST(SurroundGroupPulsePlan, ChecksInOrder) {
    using P = SurroundGroupPulsePlan;
    const struct {
        const char* what;
        std::function<void(P&)> edit;
        std::optional<Case> expected;
    } cases[] = {
        {"valid", [](P&) {}, std::nullopt},
        {"zero group before one participant",
         [](P& p) {
             p.groupID = {};
             p.participants.resize(1);
         },
         Case::invalidIdentifier},
        {"zero challenge", [](P& p) { p.challengeID = {}; }, Case::invalidIdentifier},
        {"one participant", [](P& p) { p.participants.resize(1); }, Case::invalidParticipantCount},
        {"five participants sharing a role",
         [](P& p) {
             p.participants = {{device(1), Role::center},
                               {device(2), Role::center},
                               {device(3), Role::frontLeft},
                               {device(4), Role::frontRight},
                               {device(5), Role::surroundLeft}};
         },
         Case::invalidParticipantCount},
        {"two zero receivers are duplicates",
         [](P& p) {
             p.participants[0].receiverID = {};
             p.participants[1].receiverID = {};
         },
         Case::duplicateParticipant},
        {"shared role", [](P& p) { p.participants[1].channelRole = Role::frontLeft; },
         Case::duplicateChannelRole},
        {"zero third receiver after the duplicate tests",
         [](P& p) {
             p.participants.push_back({DeviceID{}, Role::center});
         },
         Case::invalidIdentifier},
        {"bad tone", [](P& p) { p.frequencyHz = 179.0; }, Case::invalidSignal},
    };
    for (const auto& c : cases) {
        auto plan = validPlan();
        c.edit(plan);
        if (c.expected) {
            EXPECT_CASE(plan.validate(), SurroundGroupPulseError, *c.expected) << c.what;
            // The constructor repeats the plan's check with the same error case, so no coordinator
            // comes to exist for a plan that fails it.
            EXPECT_CASE(SurroundGroupPulseCoordinator{plan}, SurroundGroupPulseError, *c.expected)
                << c.what;
        } else {
            EXPECT_NO_THROW(plan.validate()) << c.what;
        }
    }
}

// The prepare takes the receiver and role from the participant, the session, token and clock
// values from the arguments, and the tone and remaining identifiers from the plan. Its participant
// count of 3 comes from the plan's list, which is why a third one is added first.
TEST(SurroundGroupPulsePlan, PrepareCarriesPlanParticipantAndBinding) {
    auto plan = validPlan();
    plan.participants.push_back({device(13), Role::center});
    const auto prepare =
        plan.makePrepare(plan.participants[2], id(4), test::token(), id(6), id(7),
                         ReceiverSpeakerTestAuthorization::userInitiated, true, true);
    EXPECT_EQ(prepare, (SurroundGroupPulsePrepare{id(1), id(2), id(3), id(4), device(13),
                                                  test::token(), id(6), id(7), Role::center, 3,
                                                  ReceiverSpeakerTestAuthorization::userInitiated,
                                                  880.0, 80, -30.0, true, true}));
    EXPECT_NO_THROW(prepare.validate());
    EXPECT_EQ(plan.participantIDs(), (std::set<DeviceID>{A, B, device(13)}));
    test::expectGolden(SurroundGroupPulseParticipant{A, Role::frontLeft},
                       R"({"receiverID":{"rawValue":"10000000-0000-0000-0000-000000000011"},
                           "channelRole":"frontLeft"})");
    EXPECT_EQ(decodeJsonText<SurroundGroupPulsePlan>(encodeJsonText(plan)), plan);
}

// Fits the optional parts to the phase: a failure for rejected and failed, an observed time for
// started and completed. The receiver's target is the host's plus 7, so 1'000'001'000 gives
// 1'000'001'007; without a target both are absent. Receivers other than A get frontRight, the role
// B has in validPlan().
SurroundGroupPulseReceipt receiptFrom(const DeviceID& receiver, ReceiptPhase phase,
                                      std::optional<std::uint64_t> target = std::nullopt) {
    const bool refused = phase == ReceiptPhase::rejected || phase == ReceiptPhase::failed;
    const bool observed = phase == ReceiptPhase::started || phase == ReceiptPhase::completed;
    return {id(1),
            id(2),
            id(3),
            id(4),
            receiver,
            receiver == A ? Role::frontLeft : Role::frontRight,
            phase,
            AcousticAudioRouteKind::builtIn,
            48000,
            0.8,
            target,
            target ? std::optional<std::uint64_t>(*target + 7) : std::nullopt,
            observed ? std::optional<std::uint64_t>(99) : std::nullopt,
            refused ? std::optional(SurroundGroupPulseFailure::busy) : std::nullopt};
}

TEST(SurroundGroupPulseCoordinator, ReadyThenScheduledThenCompleted) {
    SurroundGroupPulseCoordinator pulse{validPlan()};
    EXPECT_EQ(pulse.phase(), Phase::preparing);
    EXPECT_CASE(pulse.scheduleStart(1, 1'000'000'000), SurroundGroupPulseError,
                Case::invalidTransition);
    pulse.record(receiptFrom(A, ReceiptPhase::ready));
    EXPECT_EQ(pulse.phase(), Phase::preparing);
    const auto afterA = pulse;
    // A repeated ready changes nothing, so a receipt delivered twice cannot stand in for the one
    // still missing from B.
    pulse.record(receiptFrom(A, ReceiptPhase::ready));
    EXPECT_EQ(pulse, afterA);
    pulse.record(receiptFrom(B, ReceiptPhase::ready));
    EXPECT_EQ(pulse.phase(), Phase::ready);
    pulse.record(receiptFrom(A, ReceiptPhase::ready));
    EXPECT_EQ(pulse.phase(), Phase::ready);

    const auto ready = pulse;
    // One nanosecond below the smallest lead accepted, 250'000'000.
    EXPECT_CASE(pulse.scheduleStart(1000, 249'999'999), SurroundGroupPulseError,
                Case::invalidPresentationTime);
    EXPECT_EQ(pulse, ready);
    // The target is now plus lead: 1000 + 1'000'000'000 = 1'000'001'000, so the default lead is
    // one second.
    EXPECT_EQ(pulse.scheduleStart(1000, SurroundGroupPulseLimits::defaultStartLeadNanoseconds),
              1'000'001'000u);
    EXPECT_EQ(pulse.phase(), Phase::scheduled);
    EXPECT_EQ(pulse.targetHostPresentationTimeNanoseconds(), 1'000'001'000u);

    const auto scheduled = pulse;
    // A scheduled receipt has to repeat the host target exactly; one nanosecond more is a
    // receiptMismatch. A matching one is accepted without a trace, as the coordinator still equals
    // its copy.
    pulse.record(receiptFrom(A, ReceiptPhase::scheduled, 1'000'001'000));
    EXPECT_EQ(pulse, scheduled);
    EXPECT_CASE(pulse.record(receiptFrom(A, ReceiptPhase::scheduled, 1'000'001'001)),
                SurroundGroupPulseError, Case::receiptMismatch);
    // A repeated ready was fine in the ready phase but is refused once the start is fixed.
    EXPECT_CASE(pulse.record(receiptFrom(A, ReceiptPhase::ready)), SurroundGroupPulseError,
                Case::invalidTransition);
    EXPECT_EQ(pulse, scheduled);

    // A completion without a start before it is counted.
    pulse.record(receiptFrom(A, ReceiptPhase::completed, 1'000'001'000));
    // A's completion is kept, but the phase waits for a started receipt to become playing. Once B
    // has started and completed, both completions are in and the pulse is completed, although A
    // never enters the started set.
    EXPECT_EQ(pulse.phase(), Phase::scheduled);
    pulse.record(receiptFrom(B, ReceiptPhase::started, 1'000'001'000));
    EXPECT_EQ(pulse.phase(), Phase::playing);
    pulse.record(receiptFrom(B, ReceiptPhase::completed, 1'000'001'000));
    EXPECT_EQ(pulse.phase(), Phase::completed);
    EXPECT_EQ(pulse.completedReceiverIDs(), (std::set<DeviceID>{A, B}));
    EXPECT_EQ(pulse.startedReceiverIDs(), std::set<DeviceID>{B});

    EXPECT_CASE(pulse.record(receiptFrom(A, ReceiptPhase::started, 1'000'001'000)),
                SurroundGroupPulseError, Case::invalidTransition);
    // Cancellation still gets through after completion, and the receipt needs no target time for
    // it.
    pulse.record(receiptFrom(A, ReceiptPhase::cancelled));
    EXPECT_EQ(pulse.phase(), Phase::cancelled);
}

// A wrong challenge, a wrong pulse and a stranger share unexpectedReceiver, while a participant
// with the wrong role is a receiptMismatch. Code that must tell the first three apart has to
// compare the identifiers itself.
TEST(SurroundGroupPulseCoordinator, ReceiptsThatDoNotBelong) {
    using R = SurroundGroupPulseReceipt;
    const struct {
        const char* what;
        std::function<void(R&)> edit;
        Case expected;
    } cases[] = {
        {"fails its own check", [](R& r) { r.route = AcousticAudioRouteKind::usb; },
         Case::invalidReceipt},
        {"another challenge", [](R& r) { r.challengeID = id(33); }, Case::unexpectedReceiver},
        {"another pulse", [](R& r) { r.pulseID = id(33); }, Case::unexpectedReceiver},
        {"not a participant", [](R& r) { r.receiverID = device(13); }, Case::unexpectedReceiver},
        {"another role", [](R& r) { r.channelRole = Role::center; }, Case::receiptMismatch},
        {"scheduled before scheduling",
         [](R& r) {
             // Both target times are set so that the receipt passes its own check; what fails is
             // that the coordinator has no target yet to compare with.
             r.phase = ReceiptPhase::scheduled;
             r.targetHostPresentationTimeNanoseconds = 5;
             r.targetReceiverPresentationTimeNanoseconds = 6;
         },
         Case::receiptMismatch},
    };
    for (const auto& c : cases) {
        SurroundGroupPulseCoordinator pulse{validPlan()};
        auto receipt = receiptFrom(A, ReceiptPhase::ready);
        c.edit(receipt);
        EXPECT_CASE(pulse.record(receipt), SurroundGroupPulseError, c.expected) << c.what;
        EXPECT_EQ(pulse, SurroundGroupPulseCoordinator{validPlan()}) << c.what;
    }
}

TEST(SurroundGroupPulseCoordinator, FailureThenCancellationAndScheduleLimits) {
    SurroundGroupPulseCoordinator pulse{validPlan()};
    // One failed receipt fails the whole pulse, even though A has not answered yet.
    pulse.record(receiptFrom(B, ReceiptPhase::failed));
    EXPECT_EQ(pulse.phase(), Phase::failed);
    pulse.record(receiptFrom(A, ReceiptPhase::cancelled));
    EXPECT_EQ(pulse.phase(), Phase::cancelled);

    // Leads from 250 ms to 5 s are accepted, both limits included, and a now of zero is refused.
    // The target may reach 9'223'372'036'854'775'807, the largest signed 64-bit value; one more is
    // refused although the unsigned type could hold it. In the last row the unsigned sum would
    // wrap round to 249'999'999, so overflow has to be caught and not taken for a small target.
    const struct {
        std::uint64_t now;
        std::uint64_t lead;
        std::optional<std::uint64_t> target;
    } cases[] = {
        {1, 250'000'000, 250'000'001},
        {1, 5'000'000'000, 5'000'000'001},
        {1, 5'000'000'001, std::nullopt},
        {0, 1'000'000'000, std::nullopt},
        {9'223'372'036'854'775'807u - 250'000'000, 250'000'000, 9'223'372'036'854'775'807u},
        {9'223'372'036'854'775'807u - 249'999'999, 250'000'000, std::nullopt},
        {18'446'744'073'709'551'615u, 250'000'000, std::nullopt},
    };
    for (const auto& c : cases) {
        SurroundGroupPulseCoordinator ready{validPlan()};
        ready.record(receiptFrom(A, ReceiptPhase::ready));
        ready.record(receiptFrom(B, ReceiptPhase::ready));
        if (c.target) {
            EXPECT_EQ(ready.scheduleStart(c.now, c.lead), *c.target) << c.now << " " << c.lead;
        } else {
            EXPECT_CASE(ready.scheduleStart(c.now, c.lead), SurroundGroupPulseError,
                        Case::invalidPresentationTime)
                << c.now << " " << c.lead;
            // A refused time keeps the ready phase, so scheduling can be tried again with other
            // values.
            EXPECT_EQ(ready.phase(), Phase::ready);
        }
    }
    SurroundGroupPulseCoordinator cancelled{validPlan()};
    cancelled.cancel();
    EXPECT_EQ(cancelled.phase(), Phase::cancelled);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
