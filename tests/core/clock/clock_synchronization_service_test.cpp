/*
 * Drives the clock service through its whole session life with hand-made timestamps, so that
 * results can be stated exactly. A session is begun, probes are issued and answered, the fourth
 * good reply yields a pending calibration, and only its acknowledgement makes the node usable. The
 * fixture holds one service with predictable identifiers and helpers for these steps; tests that
 * compare settings or adopt a calibration build their own services. Time never comes from a real
 * clock: it is passed in with each call, which lets decay and expiry be checked to the nanosecond.
 */
#include "core/clock/clock_synchronization_service.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Error = ClockSynchronizationErrorCase;
using Phase = ClockSynchronizationPhase;
using Trigger = ClockSynchronizationTrigger;
using Failure = DistributedAudioSynchronizationErrorCase;

constexpr std::uint64_t kSecond = 1'000'000'000;
// Not zero, because the service treats a zero host time as invalid.
constexpr std::uint64_t kStart = 1'000 * kSecond;

// Only the outer bytes differ from zero. The first one leads the text form and so decides the sort
// order in the diagnostics test, while the last tells apart identifiers of the same kind.
Uuid uuidWith(std::uint8_t first, std::uint8_t last) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = first;
    bytes[15] = last;
    return Uuid(bytes);
}

// Identifiers 00…01, 00…02, …: reproducible generations and calibrations.
std::function<Uuid()> countingIdentifiers() {
    // The counter is shared because std::function may be copied; each copy then continues the same
    // sequence. It is one byte wide, so identifiers repeat after 256 calls, far more than a test
    // here needs.
    auto next = std::make_shared<std::uint8_t>(0);
    return [next] { return uuidWith(0x10, ++*next); };
}

// Turns a thrown service error into a value that can be compared, and gives nullopt when the body
// returns normally. Other exception types pass through, so a test that expects one must catch it
// itself.
template <class F>
std::optional<Error> serviceError(F&& body) {
    try {
        body();
        return std::nullopt;
    } catch (const ClockSynchronizationError& error) {
        return error.errorCase();
    }
}

class ClockSynchronizationServiceTest : public ::testing::Test {
protected:
    explicit ClockSynchronizationServiceTest(ClockSynchronizationConfiguration configuration =
                                                 ClockSynchronizationConfiguration::deviceClock())
        : service(configuration, countingIdentifiers()) {}

    // One probe/reply against a receiver 3 ms ahead, 2 µs round trip, 10 µs processing.
    std::optional<ClockSynchronizationUpdate> exchange(std::uint64_t hostSent,
                                                       std::uint64_t roundTrip = 2'000) {
        // The ticket supplies the generation and sequence, so the helper also works after a
        // restart or when earlier probes have used up numbers.
        const auto ticket = service.issueProbe(node, session, hostSent);
        // Half the round trip is spent on the way out, so the path is symmetric and the offset
        // comes out exact. With a 2,000 ns round trip the receiver stamps are sent + 3,001,000 and
        // sent + 3,011,000, and the reply is back at sent + 12,000. The mean of 3,001,000 and
        // 2,999,000 is 3,000,000 ns.
        const std::uint64_t received = hostSent + roundTrip / 2 + 3'000'000;
        return service.recordReply(node, session, ticket.generation, ticket.sequence, hostSent,
                                   received, received + 10'000, hostSent + roundTrip + 10'000);
    }

    // Replies 200 ms apart until the first calibration, which is returned.
    ClockSynchronizationUpdate firstCalibration(std::uint64_t from = kStart) {
        // The window must hold no exchanges from earlier, or the calibration could come sooner
        // than at the fourth reply.
        for (int i = 0; i < 4; ++i) {
            if (auto update = exchange(from + static_cast<std::uint64_t>(i) * 200'000'000)) {
                return *update;
            }
        }
        // ADD_FAILURE does not stop the test, so an empty update is returned and later checks may
        // fail as a consequence.
        ADD_FAILURE() << "no calibration after four replies";
        return {};
    }

    // Looks the node up on each call, so it shows the state after the latest operation. The lookup
    // throws when the node is absent; begin a session first.
    const ClockSynchronizationService::NodeState& state() const { return service.nodes().at(node); }

    ClockSynchronizationService service;
    DeviceID node{uuidWith(0xAB, 1)};
    Uuid session = uuidWith(0x5E, 1);
};

// Settings are checked when a session begins, not on construction. Each row changes one setting of
// a valid configuration, so a refusal can have only that cause.
TEST(ClockSynchronizationConfigurationTest, BeginSessionRefusesOutOfRangeSettings) {
    struct Row {
        const char* what;
        std::function<void(ClockSynchronizationConfiguration&)> edit;
        bool valid;
    };
    // Rows come in pairs around a limit where possible: a window of 3 is refused and 4 accepted,
    // and an expiry of 600 s is accepted but not one nanosecond more. Negative zero passes because
    // it compares equal to zero, while NaN must be refused although ordinary comparisons with it
    // are false.
    const Row rows[] = {
        {"device clock", [](auto&) {}, true},
        {"window 3", [](auto& c) { c.maximumObservationCount = 3; }, false},
        {"window 4", [](auto& c) { c.maximumObservationCount = 4; }, true},
        {"window 65", [](auto& c) { c.maximumObservationCount = 65; }, false},
        {"pending 0", [](auto& c) { c.maximumPendingProbeCount = 0; }, false},
        {"pending 64", [](auto& c) { c.maximumPendingProbeCount = 64; }, true},
        {"pending 65", [](auto& c) { c.maximumPendingProbeCount = 65; }, false},
        {"half-life under 1 s", [](auto& c) { c.confidenceHalfLifeNanoseconds = 999'999'999; },
         false},
        {"expiry under half-life",
         [](auto& c) { c.estimateExpirationNanoseconds = c.confidenceHalfLifeNanoseconds - 1; },
         false},
        {"expiry 600 s", [](auto& c) { c.estimateExpirationNanoseconds = 600 * kSecond; }, true},
        {"expiry over 600 s", [](auto& c) { c.estimateExpirationNanoseconds = 600 * kSecond + 1; },
         false},
        {"confidence 1.5", [](auto& c) { c.minimumUsableConfidence = 1.5; }, false},
        {"confidence -0", [](auto& c) { c.minimumUsableConfidence = -0.0; }, true},
        {"confidence NaN",
         [](auto& c) { c.minimumUsableConfidence = std::numeric_limits<double>::quiet_NaN(); },
         false},
    };
    for (const auto& row : rows) {
        auto configuration = ClockSynchronizationConfiguration::deviceClock();
        row.edit(configuration);
        ClockSynchronizationService service(configuration);  // init never checks
        const auto error = serviceError([&] {
            service.beginSession(DeviceID{uuidWith(1, 1)}, uuidWith(2, 2),
                                 Trigger::initialConnection, kStart);
        });
        EXPECT_EQ(error, row.valid ? std::nullopt : std::optional(Error::invalidConfiguration))
            << row.what;
        // A refused session must leave no half-made node behind.
        EXPECT_EQ(service.nodes().empty(), !row.valid) << row.what;
    }
    // Encoding and decoding again must give an equal configuration, including the fractional
    // confidence floor.
    EXPECT_EQ(json::decode<ClockSynchronizationConfiguration>(
                  json::encode(ClockSynchronizationConfiguration::programAudioClock())),
              ClockSynchronizationConfiguration::programAudioClock());
}

// A zero time, an empty session and an empty node are each refused on their own, before anything
// is stored. Beginning again for a known node is allowed and replaces its state.
TEST_F(ClockSynchronizationServiceTest, BeginSessionChecksIdentifiersAndReplacesNode) {
    EXPECT_EQ(
        serviceError([&] { service.beginSession(node, session, Trigger::initialConnection, 0); }),
        Error::invalidIdentifier);
    EXPECT_EQ(serviceError(
                  [&] { service.beginSession(node, Uuid(), Trigger::initialConnection, kStart); }),
              Error::invalidIdentifier);
    EXPECT_EQ(serviceError([&] {
                  service.beginSession(DeviceID{}, session, Trigger::initialConnection, kStart);
              }),
              Error::invalidIdentifier);
    EXPECT_TRUE(service.nodes().empty());

    const Uuid first = service.beginSession(node, session, Trigger::initialConnection, kStart);
    const auto ticket = service.issueProbe(node, session, kStart + 1);
    // Sequence numbers start at 1 in a new session.
    EXPECT_EQ(ticket, (ClockSynchronizationProbeTicket{node, session, first, 1, kStart + 1}));
    EXPECT_EQ(json::decode<ClockSynchronizationProbeTicket>(json::encode(ticket)), ticket);
    EXPECT_EQ(json::encode(ticket)["nodeID"]["rawValue"], node.rawValue.uuidString());
    const Uuid second = service.beginSession(node, session, Trigger::rejoining, kStart + 2);
    EXPECT_NE(first, second);
    EXPECT_EQ(state().trigger, Trigger::rejoining);
    EXPECT_TRUE(state().pendingHostSendTimes.empty());
    // The second session has no pending probes either, yet the error is about the generation. That
    // check comes first, so a reply from an earlier session is never matched by its sequence
    // number alone.
    EXPECT_EQ(serviceError([&] {
                  service.recordReply(node, session, first, 1, kStart + 1, 10, 10, kStart + 5);
              }),
              Error::staleGeneration);
}

TEST_F(ClockSynchronizationServiceTest, OperationsNeedTheNodeAndItsSession) {
    const Uuid other = uuidWith(0x5E, 2);
    EXPECT_EQ(serviceError([&] { service.refresh(node, session, Trigger::periodicRefresh); }),
              Error::unknownNode);
    const Uuid generation = service.beginSession(node, session, Trigger::initialConnection, kStart);
    // A copy of the node table, compared at the end to show that the refused calls changed
    // nothing.
    const auto before = service.nodes();
    // The other arguments are mostly unusable too, such as a sequence that was never issued.
    // Getting the session error from each call shows that the session is checked before the rest.
    const std::function<void()> calls[] = {
        [&] { service.refresh(node, other, Trigger::periodicRefresh); },
        [&] { service.issueProbe(node, other, kStart); },
        [&] { service.recordReply(node, other, generation, 1, 1, 1, 1, 1); },
        [&] { service.acknowledgeCalibration(node, other, generation, uuidWith(1, 1)); },
        [&] { service.restartSessionIfFailed(node, other, Trigger::manualRetry, kStart); },
    };
    for (const auto& call : calls) EXPECT_EQ(serviceError(call), Error::sessionMismatch);
    EXPECT_EQ(service.nodes(), before);
    // The two queries do not throw for a wrong session; they answer as if there were nothing to
    // use.
    EXPECT_FALSE(service.pendingCalibration(node, other));
    EXPECT_FALSE(service.isSynchronized(node, other, kStart));
}

TEST_F(ClockSynchronizationServiceTest, PendingProbeLimitAndRefresh) {
    service.beginSession(node, session, Trigger::initialConnection, kStart);
    EXPECT_EQ(serviceError([&] { service.issueProbe(node, session, 0); }),
              Error::invalidIdentifier);
    // Fills the default limit of 16 with sequences 1 to 16.
    for (std::uint64_t i = 0; i < 16; ++i) service.issueProbe(node, session, kStart + i);
    EXPECT_EQ(serviceError([&] { service.issueProbe(node, session, kStart + 16); }),
              Error::outstandingProbeLimitReached);
    // The refused probe took no number, so 17 is still the next one.
    EXPECT_EQ(state().nextSequence, 17u);
    // Refreshing frees the pending slots but does not restart the numbering. A late reply
    // therefore cannot be mistaken for the answer to a newer probe.
    service.refresh(node, session, Trigger::periodicRefresh);
    EXPECT_EQ(state().trigger, Trigger::periodicRefresh);
    const auto ticket = service.issueProbe(node, session, kStart + 17);
    EXPECT_EQ(ticket.sequence, 17u);
    // Sequence 3 was sent at this very time, so the reply would match if the refresh had not
    // forgotten the probe.
    EXPECT_EQ(serviceError([&] {
                  service.recordReply(node, session, ticket.generation, 3, kStart + 2, 10, 10,
                                      kStart + 100);
              }),
              Error::probeNotPending);
}

// The two bad replies have different effects: a wrong send time leaves the probe waiting, whereas
// bad receiver stamps use it up.
TEST_F(ClockSynchronizationServiceTest, ReplyMatchingAndTimestampChecks) {
    service.beginSession(node, session, Trigger::initialConnection, kStart);
    const auto ticket = service.issueProbe(node, session, kStart);
    // One nanosecond off is enough. The probe stays pending, so the genuine reply can still be
    // matched afterwards.
    EXPECT_EQ(serviceError([&] {
                  service.recordReply(node, session, ticket.generation, ticket.sequence, kStart + 1,
                                      10, 10, kStart + 100);
              }),
              Error::probeSendTimeMismatch);
    EXPECT_EQ(state().pendingHostSendTimes.size(), 1u);

    // Receiver send before receive: the probe is consumed and the exchange error surfaces.
    try {
        // This error has another type than the service's own, which is why serviceError is not
        // used here.
        service.recordReply(node, session, ticket.generation, ticket.sequence, kStart, 20, 19,
                            kStart + 100);
        ADD_FAILURE() << "accepted a reply with receiver times out of order";
    } catch (const DistributedAudioSynchronizationError& error) {
        EXPECT_EQ(error.errorCase(), Failure::invalidTimestampOrder);
    }
    EXPECT_TRUE(state().pendingHostSendTimes.empty());
    EXPECT_TRUE(state().exchanges.empty());
    // The receiver times are in order now, but the probe is already gone, so one probe can be
    // answered only once.
    EXPECT_EQ(serviceError([&] {
                  service.recordReply(node, session, ticket.generation, ticket.sequence, kStart, 20,
                                      30, kStart + 100);
              }),
              Error::probeNotPending);
}

TEST_F(ClockSynchronizationServiceTest, FirstCalibrationAtTheFourthReply) {
    service.beginSession(node, session, Trigger::initialConnection, kStart);
    for (int i = 0; i < 3; ++i) {
        // Too few replies is a normal state: the phase stays at probing and no failure is
        // recorded.
        EXPECT_FALSE(exchange(kStart + static_cast<std::uint64_t>(i) * 200'000'000));
        EXPECT_EQ(state().phase, Phase::probing);
        EXPECT_EQ(state().lastEstimationFailure, std::nullopt);
    }
    const auto update = exchange(kStart + 600'000'000);
    ASSERT_TRUE(update);
    // A fit alone does not synchronize the node. It waits in this phase until the receiver
    // confirms that it has the calibration.
    EXPECT_EQ(state().phase, Phase::estimating);
    EXPECT_EQ(state().pendingCalibrationID, update->calibrationID);
    EXPECT_EQ(update->estimate.offsetNanoseconds, 3'000'000);
    EXPECT_EQ(update->estimate.roundTripNanoseconds, 2'000u);
    // The measurement time is the host's receive time of the newest reply: 600 ms for the fourth
    // send, then 2 microseconds of travel and 10 of processing.
    EXPECT_EQ(update->estimate.measuredAtHostTime, kStart + 600'000'000 + 12'000);
    EXPECT_EQ(update->estimate.acceptedSampleCount, 4);
    EXPECT_EQ(update->estimate.confidence, update->mapping.confidence);
    EXPECT_EQ(service.pendingCalibration(node, session), update);
    EXPECT_FALSE(service.isSynchronized(node, session, kStart + kSecond));
}

TEST_F(ClockSynchronizationServiceTest, WindowKeepsTheLatest64Exchanges) {
    service.beginSession(node, session, Trigger::initialConnection, kStart);
    // Each reply is sent and answered before the next, so the pending limit plays no part. Of 70
    // exchanges the oldest 6 are dropped, which leaves sequences 7 to 70.
    for (std::uint64_t i = 0; i < 70; ++i) exchange(kStart + i * 100'000'000);
    ASSERT_EQ(state().exchanges.size(), 64u);
    EXPECT_EQ(state().exchanges.front().sequence, 7u);
    EXPECT_EQ(state().exchanges.back().sequence, 70u);
    EXPECT_EQ(service.diagnostics(kStart + 7 * kSecond).front().observationCount, 64);
}

// Goes through the refusals in the order in which the service can tell them apart: no calibration
// yet, wrong generation, wrong calibration.
TEST_F(ClockSynchronizationServiceTest, AcknowledgementMatching) {
    const Uuid generation = service.beginSession(node, session, Trigger::initialConnection, kStart);
    EXPECT_EQ(serviceError([&] {
                  service.acknowledgeCalibration(node, session, generation, uuidWith(9, 9));
              }),
              Error::calibrationUnavailable);
    const auto update = firstCalibration();
    // The calibration identifier is right here, so only the generation can cause the refusal.
    EXPECT_EQ(serviceError([&] {
                  service.acknowledgeCalibration(node, session, uuidWith(9, 8),
                                                 update.calibrationID);
              }),
              Error::staleGeneration);
    EXPECT_EQ(serviceError([&] {
                  service.acknowledgeCalibration(node, session, generation, uuidWith(9, 9));
              }),
              Error::staleCalibration);
    service.acknowledgeCalibration(node, session, generation, update.calibrationID);
    EXPECT_EQ(state().phase, Phase::synchronized);
    EXPECT_FALSE(service.pendingCalibration(node, session));
    // Acknowledging is not repeatable: nothing is pending after the first time, and the same
    // identifier is refused as stale.
    EXPECT_EQ(serviceError([&] {
                  service.acknowledgeCalibration(node, session, generation, update.calibrationID);
              }),
              Error::staleCalibration);
    const std::uint64_t now = update.estimate.measuredAtHostTime;
    const auto usable = service.synchronizedUpdate(node, session, now);
    ASSERT_TRUE(usable);
    EXPECT_EQ(usable->calibrationID, update.calibrationID);

    // A newer fit stops the node being usable until that calibration is acknowledged too.
    const auto newer = exchange(now + 100'000'000);
    ASSERT_TRUE(newer);
    EXPECT_EQ(state().phase, Phase::estimating);
    // The older acknowledgement is kept on record while the new calibration waits, but it no
    // longer makes the node usable.
    EXPECT_EQ(state().acknowledgedCalibrationID, update.calibrationID);
    EXPECT_FALSE(service.isSynchronized(node, session, now + 200'000'000));
    service.acknowledgeCalibration(node, session, generation, newer->calibrationID);
    EXPECT_TRUE(service.isSynchronized(node, session, now + 200'000'000));
}

TEST_F(ClockSynchronizationServiceTest, EstimationFailures) {
    service.beginSession(node, session, Trigger::initialConnection, kStart);
    // 20 ms round trips: 10 ms uncertainty is too much, and with no calibration yet the node fails.
    for (std::uint64_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(exchange(kStart + i * 200'000'000, 20'000'000));
    }
    EXPECT_EQ(state().phase, Phase::failed);
    EXPECT_EQ(state().lastEstimationFailure, Failure::excessiveClockUncertainty);

    // Copied, because the restart replaces the generation in the state.
    const Uuid old = state().generation;
    // The restart clears the slow exchanges and the recorded failure. Had they stayed in the
    // window, the good replies that follow would be fitted together with them.
    const auto restarted =
        service.restartSessionIfFailed(node, session, Trigger::manualRetry, kStart + 5 * kSecond);
    ASSERT_TRUE(restarted);
    EXPECT_NE(*restarted, old);
    EXPECT_EQ(state().phase, Phase::probing);
    EXPECT_TRUE(state().exchanges.empty());
    EXPECT_EQ(state().lastEstimationFailure, std::nullopt);

    // With a calibration in hand, a failing refit records the failure and keeps the phase.
    // Slow exchanges are outliers at first; once they are the majority the fit fails.
    const auto update = firstCalibration(kStart + 6 * kSecond);
    service.acknowledgeCalibration(node, session, *restarted, update.calibrationID);
    // The phase can change while slow replies are still treated as outliers, since each successful
    // refit waits for acknowledgement again. The phase is therefore noted just before each
    // exchange and kept only for one that gave no update.
    std::optional<Phase> phaseBeforeFailure;
    // Stops at the first recorded failure. The limit of 8 keeps the test from running on if none
    // comes; the assertion after the loop then fails.
    for (std::uint64_t i = 0; i < 8 && !state().lastEstimationFailure; ++i) {
        const Phase before = state().phase;
        if (!exchange(kStart + 7 * kSecond + i * 100'000'000, 30'000'000)) {
            phaseBeforeFailure = before;
        }
    }
    ASSERT_TRUE(phaseBeforeFailure);
    EXPECT_EQ(state().phase, *phaseBeforeFailure);
    EXPECT_EQ(state().lastEstimationFailure, Failure::excessiveClockUncertainty);
    // The last good calibration survives the failed refit.
    EXPECT_TRUE(state().latestUpdate);
    // A restart is granted only to a failed node. This one is not, so the call returns nothing and
    // the generation stays the same.
    EXPECT_EQ(service.restartSessionIfFailed(node, session, Trigger::manualRetry, kStart),
              std::nullopt);
    EXPECT_EQ(state().generation, *restarted);
}

TEST_F(ClockSynchronizationServiceTest, OffsetBeyondSignedRangeFailsTheNode) {
    // A receiver clock whose origin puts it more than 2^63 ns ahead of the host: the fit is
    // fine, but its offset cannot be reported, so the node fails even with a calibration.
    service.beginSession(node, session, Trigger::initialConnection, kStart);
    // 2^63 is about 9.223e18, so this offset does not fit a signed 64-bit value. Added to the host
    // time it still stays below 2^64, so the receiver stamps do not wrap.
    const std::uint64_t ahead = 9'300'000'000'000'000'000ull;
    std::optional<ClockSynchronizationUpdate> update;
    for (std::uint64_t i = 0; i < 4; ++i) {
        const std::uint64_t sent = kStart + i * 200'000'000;
        const auto ticket = service.issueProbe(node, session, sent);
        // Equal receive and send stamps are accepted as zero processing time. The receiver stamp
        // lies 1,000 ns into a 2,000 ns round trip, so the path is symmetric and the offset is the
        // only unusual thing about it.
        update = service.recordReply(node, session, ticket.generation, ticket.sequence, sent,
                                     sent + ahead + 1'000, sent + ahead + 1'000, sent + 2'000);
    }
    EXPECT_FALSE(update);
    EXPECT_EQ(state().phase, Phase::failed);
    EXPECT_EQ(state().lastEstimationFailure, Failure::invalidClockMapping);
    EXPECT_FALSE(state().latestUpdate);
}

TEST_F(ClockSynchronizationServiceTest, RefreshKeepsPhaseOnceCalibrated) {
    service.beginSession(node, session, Trigger::initialConnection, kStart);
    // This probe takes sequence 1 and is forgotten by the refresh. The four exchanges that follow
    // use 2 to 5, which is why the next number is 6 at the end.
    service.issueProbe(node, session, kStart);
    service.refresh(node, session, Trigger::periodicRefresh);
    EXPECT_EQ(state().phase, Phase::probing);
    firstCalibration();
    service.refresh(node, session, Trigger::networkPathChanged);
    EXPECT_EQ(state().phase, Phase::estimating);
    // The second refresh keeps the exchanges already collected, so the next reply can refit with
    // them.
    EXPECT_EQ(state().exchanges.size(), 4u);
    EXPECT_EQ(state().nextSequence, 6u);
}

TEST_F(ClockSynchronizationServiceTest, NodeRemoval) {
    const DeviceID other{uuidWith(0x01, 7)};
    service.beginSession(node, session, Trigger::initialConnection, kStart);
    service.beginSession(other, session, Trigger::initialConnection, kStart);
    // Removing an unknown node does nothing and raises no error.
    service.removeNode(DeviceID{uuidWith(0x77, 7)});
    EXPECT_EQ(service.nodes().size(), 2u);
    service.removeNode(node);
    // After removal the node is as unknown as one that never had a session, while the other node
    // remains.
    EXPECT_EQ(serviceError([&] { service.issueProbe(node, session, kStart); }), Error::unknownNode);
    EXPECT_EQ(service.nodes().size(), 1u);
    service.removeAllNodes();
    EXPECT_TRUE(service.nodes().empty());
    EXPECT_TRUE(service.diagnostics(kStart).empty());
}

// An adopted calibration of confidence 0.8 measured at `measuredAt`, acknowledged.
ClockSynchronizationUpdate adoptAndAcknowledge(ClockSynchronizationService& service,
                                               const DeviceID& node, const Uuid& session,
                                               std::uint64_t measuredAt) {
    // Adoption needs a session to adopt into. It keeps that session's generation, which is why the
    // value returned here still fits the acknowledgement below.
    const Uuid generation = service.beginSession(node, session, Trigger::initialConnection, kStart);
    ClockSynchronizationUpdate source;
    source.nodeID = node;
    // Mapping and estimate describe the same clock: 5 x kStart at host time kStart is an offset of
    // 4 x kStart, and a rate of 1.00001 is 10 ppm of drift.
    source.mapping = {kStart, 5 * kStart, 120.0, 1.00001, 0.3, 0.8};
    source.estimate = {
        4 * static_cast<std::int64_t>(kStart), 2'000, 10.0, 0.8, measuredAt, 0.3, 12, 0};
    // Adopting at the measurement time means that no confidence is lost. The result carries a new
    // calibration identifier, and that one must be acknowledged, not the source's.
    const auto adopted =
        service.adoptUpdate(source, node, session, Trigger::initialConnection, measuredAt);
    service.acknowledgeCalibration(node, session, generation, adopted.calibrationID);
    return adopted;
}

// Both services adopt the same calibration, so a different answer at the same moment comes from
// their settings alone.
TEST(ClockSynchronizationServiceFloors, EachServiceKeepsItsOwnConfidenceFloor) {
    const DeviceID node{uuidWith(0xAB, 1)};
    const Uuid session = uuidWith(0x5E, 1);
    const std::uint64_t m = kStart + kSecond;
    ClockSynchronizationService device(ClockSynchronizationConfiguration::deviceClock());
    ClockSynchronizationService audio(ClockSynchronizationConfiguration::programAudioClock());
    adoptAndAcknowledge(device, node, session, m);
    adoptAndAcknowledge(audio, node, session, m);

    // 0.8 × 2^(−t/30 s) = 0.25 at t = 30 × log2(3.2) ≈ 50.34 s.
    EXPECT_TRUE(device.isSynchronized(node, session, m + 50'300'000'000));
    EXPECT_FALSE(device.isSynchronized(node, session, m + 50'400'000'000));
    // The program-audio floor of 0.15 outlasts the window: usable until exactly 60 s.
    EXPECT_TRUE(audio.isSynchronized(node, session, m + 50'400'000'000));
    const auto last = audio.synchronizedUpdate(node, session, m + 60 * kSecond);
    ASSERT_TRUE(last);
    // Two half-lives leave 0.8 / 4 = 0.2. The decay shows in the returned estimate, while the
    // mapping keeps the confidence it was made with.
    EXPECT_NEAR(last->estimate.confidence, 0.2, 1e-12);
    EXPECT_EQ(last->mapping.confidence, 0.8);
    // One nanosecond past the expiry, or one before the measurement, the calibration gives
    // nothing, although its confidence is above the floor.
    EXPECT_FALSE(audio.isSynchronized(node, session, m + 60 * kSecond + 1));
    EXPECT_FALSE(audio.isSynchronized(node, session, m - 1));

    // The explicit floor overrides the configured one; an unusable floor gives nothing.
    EXPECT_TRUE(device.synchronizedUpdate(node, session, m + 55 * kSecond, 0.15));
    EXPECT_FALSE(device.synchronizedUpdate(node, session, m, 1.5));
    EXPECT_FALSE(device.synchronizedUpdate(node, session, m, -0.1));
    EXPECT_FALSE(
        device.synchronizedUpdate(node, session, m, std::numeric_limits<double>::quiet_NaN()));
    // The floor is inclusive, so a confidence exactly equal to it is accepted.
    EXPECT_TRUE(device.synchronizedUpdate(node, session, m, 1.0 * 0.8));
}

// The nodes are begun in the order F0, 0A, 9B and must be listed as 0A, 9B, F0. Only the last has
// a calibration, so it alone can become stale.
TEST(ClockSynchronizationServiceDiagnostics, StaleAfterOneHalfLifeAndSortedByText) {
    ClockSynchronizationService service(ClockSynchronizationConfiguration::programAudioClock());
    const Uuid session = uuidWith(0x5E, 1);
    const DeviceID late{uuidWith(0xF0, 1)};
    const DeviceID early{uuidWith(0x0A, 1)};
    const DeviceID middle{uuidWith(0x9B, 1)};
    const std::uint64_t m = kStart + kSecond;
    adoptAndAcknowledge(service, late, session, m);
    service.beginSession(early, session, Trigger::initialConnection, kStart);
    service.beginSession(middle, session, Trigger::initialConnection, kStart);

    const auto rows = service.diagnostics(m + 31 * kSecond);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].nodeID, early);
    EXPECT_EQ(rows[1].nodeID, middle);
    EXPECT_EQ(rows[2].nodeID, late);
    EXPECT_EQ(rows[0].phase, Phase::probing);
    EXPECT_EQ(rows[2].phase, Phase::stale);
    ASSERT_TRUE(rows[2].estimate);
    EXPECT_NEAR(rows[2].estimate->confidence, 0.8 * std::exp2(-31.0 / 30.0), 1e-15);
    // Stale is what diagnostics report after a half-life and does not withdraw the calibration. At
    // 31 s the confidence is about 0.39, still well above the floor of this service.
    EXPECT_TRUE(service.synchronizedUpdate(late, session, m + 31 * kSecond));

    // The change comes after the half-life, not at it: at exactly 30 s the node still counts as
    // synchronized.
    EXPECT_EQ(service.diagnostics(m + 30 * kSecond)[2].phase, Phase::synchronized);
    // Past the 60 s expiry the row remains, but without an estimate.
    const auto expired = service.diagnostics(m + 61 * kSecond);
    EXPECT_EQ(expired[2].phase, Phase::stale);
    EXPECT_EQ(expired[2].estimate, std::nullopt);
    // A time before the measurement also counts as stale, as the age would be negative.
    EXPECT_EQ(service.diagnostics(m - 1)[2].phase, Phase::stale);
    EXPECT_EQ(service.latestMapping(late, m + 61 * kSecond), std::nullopt);
    EXPECT_TRUE(service.latestMapping(late, m + 60 * kSecond));
}

// The order of the checks matters when several could apply. At just over 60 s the confidence has
// also fallen below the floor, yet the error is the one for age.
TEST(ClockSynchronizationServiceAdoption, RefusalsInOrder) {
    const DeviceID node{uuidWith(0xAB, 1)};
    const Uuid session = uuidWith(0x5E, 1);
    const std::uint64_t m = kStart + kSecond;
    ClockSynchronizationService service(ClockSynchronizationConfiguration::deviceClock(),
                                        countingIdentifiers());
    service.beginSession(node, session, Trigger::initialConnection, kStart);
    ClockSynchronizationUpdate source;
    source.nodeID = node;
    source.calibrationID = uuidWith(0xCC, 1);
    source.mapping = {kStart, 5 * kStart, 120.0, 1.00001, 0.3, 0.8};
    source.estimate = {0, 2'000, 10.0, 0.8, m, 0.3, 12, 0};

    struct Row {
        const char* what;
        std::function<void(ClockSynchronizationUpdate&)> edit;
        std::uint64_t at;
        Error expected;
    };
    // At 51 s the confidence is 0.8 x 2^(-1.7), about 0.246 and just under the device floor of
    // 0.25. The last row starts below the floor, so it is refused without any decay.
    const Row rows[] = {
        {"another node", [&](auto& u) { u.nodeID = DeviceID{uuidWith(0xAB, 2)}; }, m,
         Error::invalidIdentifier},
        {"older than 60 s", [](auto&) {}, m + 60 * kSecond + 1, Error::invalidIdentifier},
        {"measured later", [](auto&) {}, m - 1, Error::invalidIdentifier},
        {"invalid mapping", [](auto& u) { u.mapping.confidence = 1.2; }, m,
         Error::invalidConfiguration},
        {"decayed below floor", [](auto&) {}, m + 51 * kSecond, Error::calibrationUnavailable},
        {"below floor at once", [](auto& u) { u.estimate.confidence = 0.2; }, m,
         Error::calibrationUnavailable},
    };
    const auto before = service.nodes();
    for (const auto& row : rows) {
        // Each row edits a fresh copy, so one row's change cannot reach the next.
        auto update = source;
        row.edit(update);
        EXPECT_EQ(serviceError([&] {
                      service.adoptUpdate(update, node, session, Trigger::rejoining, row.at);
                  }),
                  row.expected)
            << row.what;
    }
    // None of the refusals touched the node, not even its trigger.
    EXPECT_EQ(service.nodes(), before);

    // Adopted one half-life after the measurement, so the confidence halves from 0.8 to 0.4. The
    // measurement time moves to the moment of adoption with it; otherwise the same 30 s would be
    // counted again by later decay.
    const auto adopted =
        service.adoptUpdate(source, node, session, Trigger::rejoining, m + 30 * kSecond);
    EXPECT_NE(adopted.calibrationID, source.calibrationID);
    EXPECT_EQ(adopted.generation, service.nodes().at(node).generation);
    EXPECT_EQ(adopted.mapping, source.mapping);
    EXPECT_EQ(adopted.estimate.confidence, 0.4);
    EXPECT_EQ(adopted.estimate.measuredAtHostTime, m + 30 * kSecond);
    EXPECT_EQ(adopted.estimate.acceptedSampleCount, 12);
    const auto& state = service.nodes().at(node);
    EXPECT_EQ(state.phase, Phase::estimating);
    EXPECT_EQ(state.trigger, Trigger::rejoining);
    EXPECT_EQ(state.pendingCalibrationID, adopted.calibrationID);
    // The receiver has to confirm an adopted calibration like any other before the node can be
    // used.
    EXPECT_EQ(state.acknowledgedCalibrationID, std::nullopt);
    EXPECT_EQ(service.pendingCalibration(node, session), adopted);

    // A window of 3 is below the minimum of 4. This service has no session either, so the error
    // shows that the configuration is checked before the node is looked up.
    ClockSynchronizationService unchecked({3, 16, kSecond, kSecond, 0.1});
    EXPECT_EQ(
        serviceError([&] { unchecked.adoptUpdate(source, node, session, Trigger::rejoining, m); }),
        Error::invalidConfiguration);
}

// Exact comparison works because halving a double changes only its exponent. A half-life of zero
// means no decay instead of a division by zero.
TEST(ClockSyncEstimateDecay, HalvesPerHalfLife) {
    const ClockSyncEstimate estimate{0, 0, 0.0, 0.8, 100, 0.0, 4, 0};
    EXPECT_EQ(estimate.decayed(100, 30 * kSecond).confidence, 0.8);
    EXPECT_EQ(estimate.decayed(100 + 30 * kSecond, 30 * kSecond).confidence, 0.4);
    EXPECT_EQ(estimate.decayed(100 + 60 * kSecond, 30 * kSecond).confidence, 0.2);
    EXPECT_EQ(estimate.decayed(100 + 60 * kSecond, 0).confidence, 0.8);
    EXPECT_EQ(json::decode<ClockSyncEstimate>(json::encode(estimate)), estimate);
}

// Fixes the field names and value forms of the encoded types, so renaming a member in the JSON
// breaks this test. A node identifier is nested under rawValue, whereas session and generation are
// plain text.
TEST(ClockSynchronizationJson, CodesAsGolden) {
    test::expectGolden(ClockSynchronizationConfiguration::programAudioClock(),
                       R"({"maximumObservationCount":64,"maximumPendingProbeCount":16,)"
                       R"("confidenceHalfLifeNanoseconds":30000000000,)"
                       R"("estimateExpirationNanoseconds":60000000000,)"
                       R"("minimumUsableConfidence":0.15})");
    test::expectGolden(ClockSynchronizationProbeTicket{DeviceID{uuidWith(1, 1)}, uuidWith(2, 2),
                                                       uuidWith(0x10, 1), 1, kStart + 1},
                       R"({"nodeID":{"rawValue":"01000000-0000-0000-0000-000000000001"},)"
                       R"("sessionID":"02000000-0000-0000-0000-000000000002",)"
                       R"("generation":"10000000-0000-0000-0000-000000000001","sequence":1,)"
                       R"("hostSentNanoseconds":1000000000001})");
    // The negative offset shows that the sign is kept, unlike the times and the round trip, which
    // are unsigned.
    test::expectGolden(ClockSyncEstimate{-3'000'000, 2'000, 1.5, 0.8, 100, 0.25, 12, 1},
                       R"({"offsetNanoseconds":-3000000,"roundTripNanoseconds":2000,)"
                       R"("driftPartsPerMillion":1.5,"confidence":0.8,"measuredAtHostTime":100,)"
                       R"("uncertaintyMilliseconds":0.25,"acceptedSampleCount":12,)"
                       R"("rejectedOutlierCount":1})");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
