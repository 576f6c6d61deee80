/*
 * Checks a state machine that measures one speaker after another by exchanging prepare, start and
 * cancel messages with a phone. A Fixture builds the coordinator, inPhase walks it to a chosen
 * phase through its public calls, and status and report then answer the request that is current at
 * that moment. A table crosses events with phases; the tests after it cover creation, deadlines,
 * the two-speaker path, remote failures and overflowing times. No real clock is read: times are
 * nanosecond constants passed in, and a walk must keep to the order begin, ready, scheduleStart,
 * report.
 */
#include "core/room/room_acoustic_measurement_coordinator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/acoustic/adaptive_acoustic_space_validation_error.hpp"
#include "core/room/room_acoustic_measurement_protocol_error.hpp"
#include "tests/core/room/room_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Coordinator = RoomAcousticMeasurementCoordinator;
using Phase = RoomAcousticMeasurementCoordinatorPhase;
using Case = RoomAcousticMeasurementCoordinatorErrorCase;
using Error = RoomAcousticMeasurementCoordinatorError;
using Output = RoomAcousticMeasurementCoordinatorOutput;
using StatusPhase = RoomAcousticMeasurementPhase;
using Failure = RoomAcousticMeasurementFailure;
using Control = RoomAcousticMeasurementControl;

// Starting at 1,000 s rather than zero matters because begin refuses a time of 0. On this scale
// kNow is 1,001 s, kTarget 1,002 s and kReportDeadline 1,008 s, so a report handled at kNow is in
// time.
constexpr std::uint64_t kBegin = 1'000'000'000'000;
constexpr std::uint64_t kNow = kBegin + 1'000'000'000;
constexpr std::uint64_t kTarget = kBegin + 2'000'000'000;
constexpr std::uint64_t kSecond = 1'000'000'000;
// Tied to the default capture of 4000 ms in Fixture::make; another capture length there would
// shift the deadline that the table expects.
constexpr std::uint64_t kReportDeadline = kTarget + 6 * kSecond;  // 4 s capture + 2 s grace
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The family goes in the first byte and n in the last, so identifiers of different families can't
// collide whatever n is: numbered(0xC0, 2) starts with C0, ends with 02 and is zero between. With
// a nonzero family the result is never the zero UUID that creation refuses.
Uuid numbered(std::uint8_t family, std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = family;
    bytes[15] = n;
    return Uuid(bytes);
}

// Speakers with different n differ in id, device and route fingerprint but share capabilities and
// placement revision 7. Tests rely on that 7: a node with revision 8 is refused later as a changed
// context.
SpeakerNode speaker(std::uint8_t n) {
    SpeakerNode node;
    node.id = numbered(0x51, n);
    node.deviceID = DeviceID{numbered(0x5D, n)};
    node.deviceModelIdentifier = "iPad13,4";
    node.placementRevision = 7;
    node.routeFingerprint = Bytes{0x01, n};
    node.capabilities = {80, 18000, 2, 3, -6, true, SpeakerCapabilityEvidence::measured};
    return node;
}

const DeviceID kPhone{numbered(0xF0, 1)};
const Uuid kRun = numbered(0xAA, 1);

// The same speakers vector feeds creation and the report calls, so the node given with a report
// agrees with its request unless a test edits a copy.
struct Fixture {
    std::vector<SpeakerNode> speakers{speaker(1), speaker(2)};
    int challenges = 0;

    // Challenge numbers come from a counter in the fixture, so a first run with two speakers gets
    // 1 and 2, and a second run from the same fixture goes on from there. The generator holds a
    // pointer to the fixture, which must stay in place while the generator can still be called.
    Coordinator make(std::uint64_t captureMilliseconds = 4000) {
        return Coordinator::make(kRun, kPhone, Bytes(16, 0x42), ListenerOptimizationMode::personal,
                                 speakers, captureMilliseconds, {300, 12000, 200, -24}, [this] {
                                     return numbered(0xC0, static_cast<std::uint8_t>(++challenges));
                                 });
    }

    // Dereferences currentRequest() unchecked, so it has to hold a value in whatever phase this is
    // called; the table does so in idle and completed too. The result refers into the fixture's
    // vector, so it stays valid after the run moves on to the next speaker.
    const SpeakerNode& speakerOf(const Coordinator& c) const {
        for (const auto& node : speakers) {
            if (node.deviceID == c.currentRequest()->speakerDeviceID) return node;
        }
        // Reached when no device matches; a mismatch then shows up in the coordinator's answer
        // rather than here.
        return speakers.front();
    }
};

// The receiver is a parameter so that a test can offer a calibration made for another phone, which
// scheduleStart must refuse.
DeviceClockCalibration calibration(DeviceID receiver = kPhone) {
    return {numbered(0xCA, 1),
            receiver,
            numbered(0xCA, 2),
            numbered(0xCA, 3),
            {1'000'000, 2'000'000, 1500.0, 1.00001, 0.4, 0.9}};
}

// Builds the status from the current request, so its challenge fits and the phase and failure
// decide the outcome. A status for an earlier speaker has to be built by hand from requests().
RoomAcousticMeasurementStatus status(const Coordinator& c, StatusPhase phase,
                                     std::optional<Failure> failure = std::nullopt) {
    return RoomAcousticMeasurementStatus::forRequest(1, *c.currentRequest(), phase, failure);
}

// Call this before the report is handled, since handling it can move currentRequest() on to the
// next speaker.
RoomAcousticMeasurementReport report(const Coordinator& c) {
    return test::validRoomReport(*c.currentRequest());
}

// Drives a fresh two-speaker run into `phase`.
Coordinator inPhase(Fixture& f, Phase phase) {
    // The steps are cumulative and a phase returns at its own point, so the order of the later
    // checks is the order of the run. Cancelled and failed branch off right after begin, while the
    // first speaker is still awaited.
    auto c = f.make();
    if (phase == Phase::idle) return c;
    c.begin(kBegin);
    if (phase == Phase::cancelled) {
        c.cancel();
        return c;
    }
    if (phase == Phase::failed) {
        c.handle(status(c, StatusPhase::failed, Failure::busy));
        return c;
    }
    if (phase == Phase::awaitingReady) return c;
    c.handle(status(c, StatusPhase::ready));
    if (phase == Phase::readyToSchedule) return c;
    c.scheduleStart(calibration(), kTarget, kNow);
    if (phase == Phase::awaitingReport) return c;
    // The first report leads back to awaitingReady for speaker 2, so ready, scheduleStart and
    // report have to happen a second time before the run completes.
    c.handle(report(c), f.speakerOf(c), kNow);
    c.handle(status(c, StatusPhase::ready));
    c.scheduleStart(calibration(), kTarget, kNow);
    c.handle(report(c), f.speakerOf(c), kNow);
    // Completed is the one phase without an early return; a walk that went wrong is reported here
    // before it confuses the caller's own checks.
    EXPECT_EQ(c.phase(), Phase::completed);
    return c;
}

std::vector<std::string> controlNames(const Output& output) {
    // Indexed by the active alternative of the control variant, so this order must follow the
    // order of the variant's types; a new or moved alternative needs the same change here.
    static const char* const names[] = {"prepare", "startAt", "cancel"};
    std::vector<std::string> result;
    for (const auto& control : output.controls) result.push_back(names[control.value.index()]);
    return result;
}

// One cell of the transition table.
struct Cell {
    // The kind decides which members count: refused reads error, same reads none of them, and to
    // reads phase, controls and deadline.
    enum Kind { refused, same, to } kind;
    Case error = Case::invalidTransition;
    Phase phase = Phase::idle;
    std::vector<std::string> controls;
    std::optional<std::uint64_t> deadline;
};

Cell refusedWith(Case c) {
    return {Cell::refused, c, {}, {}, {}};
}
// Expects the coordinator to equal its copy from before the event. The event may still return an
// output, provided it has no controls.
Cell nothing() {
    return {Cell::same, {}, {}, {}, {}};
}
// A deadline left out is itself an expectation: the coordinator must hold none after the move.
// moveTo(Phase::readyToSchedule) thus says that no timeout is pending while the run waits for
// scheduleStart.
Cell moveTo(Phase phase, std::vector<std::string> controls = {},
            std::optional<std::uint64_t> deadline = std::nullopt) {
    return {Cell::to, {}, phase, std::move(controls), deadline};
}

using Event = std::function<std::optional<Output>(Coordinator&, Fixture&)>;

// Column order of the table. Cells are matched to it by position, so adding or moving a phase
// means changing the cells of each row as well.
const Phase kPhases[] = {Phase::idle,           Phase::awaitingReady, Phase::readyToSchedule,
                         Phase::awaitingReport, Phase::completed,     Phase::cancelled,
                         Phase::failed};

// Applies 15 events in 7 phases, 105 runs in total, so that refusals are pinned down as firmly as
// moves. To read one row: begin in idle at kNow (1,001 s) must give awaitingReady, one prepare
// control and a deadline of 1,016 s, while begin in the other six phases is an invalidTransition.
TEST(RoomAcousticMeasurementCoordinator, TransitionTableRowByRow) {
    // The message is built when the event is applied, not when the table is, because it needs the
    // request of the coordinator under test. Phase and failure are captured by value since the
    // Event outlives this call.
    auto statusEvent = [](StatusPhase phase, std::optional<Failure> failure = std::nullopt) {
        return Event([=](Coordinator& c, Fixture&) { return c.handle(status(c, phase, failure)); });
    };
    // The error tells what kind of input came at the wrong time: a direct call gives
    // invalidTransition, a status unexpectedStatus and a report unexpectedReport.
    const Cell bad = refusedWith(Case::invalidTransition);
    const Cell unexpected = refusedWith(Case::unexpectedStatus);
    const Cell noReport = refusedWith(Case::unexpectedReport);
    const std::vector<std::string> prepare{"prepare"};
    const std::vector<std::string> cancel{"cancel"};

    const struct {
        const char* event;
        // Yields an optional because checkTimeout gives back an empty one when no deadline has
        // passed.
        Event apply;
        std::array<Cell, 7> cells;  // in the order of kPhases
    } rows[] = {
        {"begin",
         [](Coordinator& c, Fixture&) { return c.begin(kNow); },
         {moveTo(Phase::awaitingReady, prepare, kNow + 15 * kSecond), bad, bad, bad, bad, bad,
          bad}},
        {"retryPrepare",
         [](Coordinator& c, Fixture&) { return c.retryPrepare(kNow); },
         {bad, moveTo(Phase::awaitingReady, prepare, kNow + 15 * kSecond), bad, bad, bad, bad,
          bad}},
        {"status awaitingLocalApproval",
         statusEvent(StatusPhase::awaitingLocalApproval),
         {unexpected, nothing(), unexpected, unexpected, unexpected, unexpected, unexpected}},
        {"status ready",
         statusEvent(StatusPhase::ready),
         {unexpected, moveTo(Phase::readyToSchedule), nothing(), unexpected, unexpected, unexpected,
          unexpected}},
        {"status measuring",
         statusEvent(StatusPhase::measuring),
         {unexpected, unexpected, unexpected, nothing(), unexpected, unexpected, unexpected}},
        {"status analyzing",
         statusEvent(StatusPhase::analyzing),
         {unexpected, unexpected, unexpected, nothing(), unexpected, unexpected, unexpected}},
        {"status completed",
         statusEvent(StatusPhase::completed),
         {unexpected, unexpected, unexpected, nothing(), unexpected, unexpected, unexpected}},
        {"status cancelled",
         statusEvent(StatusPhase::cancelled),
         {unexpected, moveTo(Phase::cancelled), moveTo(Phase::cancelled), moveTo(Phase::cancelled),
          unexpected, nothing(), unexpected}},
        {"status rejected",
         statusEvent(StatusPhase::rejected, Failure::authorizationDenied),
         {unexpected, moveTo(Phase::failed), moveTo(Phase::failed), moveTo(Phase::failed),
          unexpected, unexpected, unexpected}},
        {"status failed",
         statusEvent(StatusPhase::failed, Failure::signalNotFound),
         {unexpected, moveTo(Phase::failed), moveTo(Phase::failed), moveTo(Phase::failed),
          unexpected, unexpected, unexpected}},
        {"scheduleStart",
         [](Coordinator& c, Fixture&) { return c.scheduleStart(calibration(), kTarget, kNow); },
         {bad, bad, moveTo(Phase::awaitingReport, {"startAt"}, kReportDeadline), bad, bad, bad,
          bad}},
        {"report in time",
         [](Coordinator& c, Fixture& f) { return c.handle(report(c), f.speakerOf(c), kNow); },
         {noReport, noReport, noReport, moveTo(Phase::awaitingReady, prepare, kNow + 15 * kSecond),
          noReport, noReport, noReport}},
        {"report after the deadline",
         [](Coordinator& c, Fixture& f) {
             // The first instant past the deadline, 1,008 s plus 1 ns. Outside awaitingReport the
             // answer is still unexpectedReport, so the phase is judged before the time.
             return c.handle(report(c), f.speakerOf(c), kReportDeadline + 1);
         },
         {noReport, noReport, noReport, refusedWith(Case::timedOut), noReport, noReport, noReport}},
        {"cancel",
         [](Coordinator& c, Fixture&) { return c.cancel(); },
         {moveTo(Phase::cancelled, cancel), moveTo(Phase::cancelled, cancel),
          moveTo(Phase::cancelled, cancel), moveTo(Phase::cancelled, cancel), nothing(), nothing(),
          nothing()}},
        {"checkTimeout long after",
         [](Coordinator& c, Fixture&) { return c.checkTimeout(kBegin + 100 * kSecond); },
         {nothing(), moveTo(Phase::failed, cancel), nothing(), moveTo(Phase::failed, cancel),
          nothing(), nothing(), nothing()}},
    };

    for (const auto& row : rows) {
        for (std::size_t i = 0; i < std::size(kPhases); ++i) {
            const auto& cell = row.cells[i];
            const std::string where =
                std::string(row.event) + " in " + std::string(caseName(kPhases[i]));
            // A fresh fixture per cell keeps the runs apart and restarts the challenge numbers at
            // 1.
            Fixture f;
            auto c = inPhase(f, kPhases[i]);
            const auto before = c;
            std::optional<Output> output;
            std::optional<Case> thrown;
            // Catches the coordinator's own error type alone; a different exception escapes and
            // fails the test instead of passing as a refusal.
            try {
                output = row.apply(c, f);
            } catch (const Error& error) {
                thrown = error.errorCase();
            }
            if (cell.kind == Cell::refused) {
                // ASSERT ends the whole test, remaining cells included, but is needed because the
                // next line dereferences thrown.
                ASSERT_TRUE(thrown.has_value()) << where;
                EXPECT_EQ(*thrown, cell.error) << where;
                // A late report ends the run; every other refusal changes nothing.
                if (cell.error == Case::timedOut) {
                    EXPECT_EQ(c.phase(), Phase::failed) << where;
                    EXPECT_EQ(c.lastError(), Error(Case::timedOut)) << where;
                    // With the deadline gone, a later checkTimeout has nothing to fire on, as the
                    // failed column of that row expects.
                    EXPECT_FALSE(c.deadlineNanoseconds()) << where;
                    EXPECT_FALSE(c.activeStart()) << where;
                } else {
                    EXPECT_EQ(c, before) << where;
                }
                continue;
            }
            // The message may dereference thrown because gtest evaluates it just when the
            // assertion fails, which is when thrown has a value.
            ASSERT_FALSE(thrown.has_value()) << where << ": " << caseName(*thrown);
            if (cell.kind == Cell::same) {
                EXPECT_EQ(c, before) << where;
                if (output) {
                    EXPECT_TRUE(output->controls.empty()) << where;
                }
                continue;
            }
            ASSERT_TRUE(output.has_value()) << where;
            EXPECT_EQ(c.phase(), cell.phase) << where;
            EXPECT_EQ(controlNames(*output), cell.controls) << where;
            EXPECT_EQ(c.deadlineNanoseconds(), cell.deadline) << where;
            // A start is active while a report is awaited and in no other phase a cell moves to,
            // so leaving awaitingReport must clear it.
            EXPECT_EQ(c.activeStart().has_value(), cell.phase == Phase::awaitingReport) << where;
            if (cell.phase == Phase::failed) {
                // Covers both ways into failed, a remote status and a timeout: the error goes to
                // the caller in the output and stays readable in lastError.
                EXPECT_TRUE(output->failure.has_value()) << where;
                EXPECT_EQ(c.lastError(), output->failure) << where;
            } else {
                EXPECT_FALSE(output->failure.has_value()) << where;
            }
        }
    }
}

// Takes the inputs that the Fixture also uses, apart from the mode, and spoils one thing per row
// so that the refusal can be traced to it.
TEST(RoomAcousticMeasurementCoordinator, CreationRefusesWhatCannotRun) {
    struct Row {
        const char* what;
        std::function<Coordinator()> make;
        // Faults in a speaker's capabilities surface as the acoustic validation error, not the
        // coordinator's own, so the row says which type to expect.
        bool isCapabilityError;
    };
    // Returns a function that sets up its own inputs on each call and lets edit change them by
    // reference before creation. Edit is captured by value because the returned function outlives
    // this call.
    auto base = [](auto edit) {
        return [edit] {
            Uuid run = kRun;
            DeviceID phone = kPhone;
            Bytes token(16, 0x42);
            std::vector<SpeakerNode> speakers{speaker(1), speaker(2)};
            std::uint64_t capture = 4000;
            edit(run, phone, token, speakers, capture);
            return Coordinator::make(run, phone, token, ListenerOptimizationMode::room, speakers,
                                     capture, {300, 12000, 200, -24});
        };
    };
    const Row rows[] = {
        {"zero run", base([](auto& r, auto&, auto&, auto&, auto&) { r = {}; }), false},
        {"zero phone", base([](auto&, auto& p, auto&, auto&, auto&) { p = {}; }), false},
        {"token 15", base([](auto&, auto&, auto& t, auto&, auto&) { t.pop_back(); }), false},
        {"token 17", base([](auto&, auto&, auto& t, auto&, auto&) { t.push_back(1); }), false},
        {"no speakers", base([](auto&, auto&, auto&, auto& s, auto&) { s.clear(); }), false},
        {"five speakers", base([](auto&, auto&, auto&, auto& s, auto&) {
             // Joins speakers 3, 4 and 5 to the two from base; their devices are distinct, so the
             // count is the sole fault.
             for (std::uint8_t n = 3; n <= 5; ++n) s.push_back(speaker(n));
         }),
         false},
        {"same device twice",
         base([](auto&, auto&, auto&, auto& s, auto&) { s[1].deviceID = s[0].deviceID; }), false},
        {"speaker is the phone",
         base([](auto&, auto& p, auto&, auto& s, auto&) { s[1].deviceID = p; }), false},
        {"1000 ms capture", base([](auto&, auto&, auto&, auto&, auto& c) { c = 1000; }), false},
        {"revision 0",
         base([](auto&, auto&, auto&, auto& s, auto&) { s[0].placementRevision = 0; }), false},
        {"upper not above lower", base([](auto&, auto&, auto&, auto& s, auto&) {
             // Equal limits are enough to be refused: the upper one must be strictly greater.
             s[1].capabilities.upperReliableFrequencyHz =
                 s[1].capabilities.lowerReliableFrequencyHz;
         }),
         true},
    };
    for (const auto& row : rows) {
        if (row.isCapabilityError) {
            EXPECT_ROOM_CASE(row.make(), AdaptiveAcousticSpaceValidationError,
                             AdaptiveAcousticSpaceValidationErrorCase::invalidCapabilities)
                << row.what;
        } else {
            EXPECT_ROOM_CASE(row.make(), Error, Case::invalidConfiguration) << row.what;
        }
    }
}

// Creation already builds one request per speaker, in the order given, and draws a challenge for
// each: index 0 gets number 1 and index 1 gets number 2. Nothing has been prepared yet, hence 0
// attempts.
TEST(RoomAcousticMeasurementCoordinator, EachSpeakerGetsItsOwnChallenge) {
    Fixture f;
    auto c = f.make();
    ASSERT_EQ(c.requests().size(), 2u);
    EXPECT_EQ(c.phase(), Phase::idle);
    EXPECT_EQ(c.currentPrepareAttempts(), 0);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& request = c.requests()[i];
        EXPECT_EQ(request.challengeID, numbered(0xC0, static_cast<std::uint8_t>(i + 1)));
        EXPECT_EQ(request.sessionID, kRun);
        EXPECT_EQ(request.protocolVersion, 1);
        EXPECT_EQ(request.speakerDeviceID, f.speakers[i].deviceID);
        EXPECT_EQ(request.speakerRouteFingerprint, f.speakers[i].routeFingerprint);
        // These flags are set by creation itself, since make takes no argument for them.
        EXPECT_TRUE(request.requiresLocalUserApproval);
        EXPECT_TRUE(request.rawAudioMustRemainOnDevice);
        EXPECT_FALSE(request.automaticCorrectionApplicationAllowed);
        EXPECT_EQ(c.orderedSpeakerIDs()[i], f.speakers[i].deviceID);
    }
}

// A deadline is the last instant that still counts: at 1,015 s the run goes on, 1 ns later it
// ends. This is checked for the wait for ready and then for the wait for a report.
TEST(RoomAcousticMeasurementCoordinator, DeadlinesHoldAtTheirInstantAndPassOneNanosecondLater) {
    Fixture f;
    auto c = f.make();
    // Zero isn't accepted as a time, and the refusal leaves the run idle so that begin can still
    // follow.
    EXPECT_ROOM_CASE(c.begin(0), Error, Case::invalidTransition);
    EXPECT_EQ(c.phase(), Phase::idle);
    c.begin(kBegin);
    EXPECT_FALSE(c.checkTimeout(kBegin + 15 * kSecond));
    EXPECT_EQ(c.phase(), Phase::awaitingReady);
    const auto timedOut = c.checkTimeout(kBegin + 15 * kSecond + 1);
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(controlNames(*timedOut), std::vector<std::string>{"cancel"});
    // The cancel must name the challenge of the speaker in progress, here the first.
    const auto& cancel = std::get<Control::Cancel>(timedOut->controls[0].value);
    EXPECT_EQ(cancel.challengeID, c.requests()[0].challengeID);
    EXPECT_EQ(cancel.measurementDeviceID, kPhone);
    EXPECT_EQ(timedOut->failure, Error(Case::timedOut));
    EXPECT_EQ(c.phase(), Phase::failed);

    // 0 handles the report exactly at the deadline, 1 a nanosecond after it; each pass walks a new
    // run to awaitingReport.
    for (std::uint64_t late : {std::uint64_t{0}, std::uint64_t{1}}) {
        auto run = inPhase(f, Phase::awaitingReport);
        EXPECT_EQ(run.deadlineNanoseconds(), kReportDeadline);
        const auto& node = f.speakerOf(run);
        if (late == 0) {
            const auto output = run.handle(report(run), node, kReportDeadline);
            EXPECT_EQ(run.phase(), Phase::awaitingReady);
            EXPECT_EQ(run.currentSpeakerIndex(), 1);
            // The count restarts for the new speaker: 1 stands for the prepare in this very
            // output.
            EXPECT_EQ(run.currentPrepareAttempts(), 1);
            EXPECT_EQ(std::get<Control::Prepare>(output.controls.at(0).value).request,
                      run.requests()[1]);
        } else {
            // Late and also invalid: the deadline is judged first.
            auto bad = report(run);
            bad.confidence = 7;
            EXPECT_ROOM_CASE(run.handle(bad, node, kReportDeadline + 1), Error, Case::timedOut);
            EXPECT_EQ(run.phase(), Phase::failed);
            EXPECT_EQ(run.lastError(), Error(Case::timedOut));
        }
    }
}

// Mixes refused calls into a successful run to show that the same coordinator can carry on after
// them and still deliver both reports.
TEST(RoomAcousticMeasurementCoordinator, ARunOverTwoSpeakersCompletesInSpeakerOrder) {
    Fixture f;
    auto c = inPhase(f, Phase::readyToSchedule);
    // A target equal to now is refused; the start has to lie in the future.
    EXPECT_ROOM_CASE(c.scheduleStart(calibration(), kNow, kNow), Error, Case::clockContextChanged);
    EXPECT_ROOM_CASE(c.scheduleStart(calibration(DeviceID{numbered(0xF0, 9)}), kTarget, kNow),
                     Error, Case::clockContextChanged);
    auto noCalibration = calibration();
    // A zero calibration ID is refused like a calibration for the wrong phone.
    noCalibration.calibrationID = {};
    EXPECT_ROOM_CASE(c.scheduleStart(noCalibration, kTarget, kNow), Error,
                     Case::clockContextChanged);
    EXPECT_EQ(c.phase(), Phase::readyToSchedule);

    const auto started = c.scheduleStart(calibration(), kTarget, kNow);
    // Besides the control, the output describes the emission: which speaker plays, when, and with
    // which signal, taken from the request in progress.
    ASSERT_TRUE(started.scheduledEmission);
    EXPECT_EQ(started.scheduledEmission->speakerDeviceID(), f.speakers[0].deviceID);
    EXPECT_EQ(started.scheduledEmission->start.targetHostEmissionTimeNanoseconds, kTarget);
    EXPECT_EQ(started.scheduledEmission->start.clockCalibrationID, calibration().calibrationID);
    EXPECT_EQ(started.scheduledEmission->signal(), c.requests()[0].signal);

    auto moved = f.speakers[0];
    // The request was built with revision 7, so a node at 8 no longer matches what was prepared.
    moved.placementRevision = 8;
    const auto before = c;
    EXPECT_ROOM_CASE(c.handle(report(c), moved, kNow), Error, Case::speakerContextChanged);
    EXPECT_EQ(c, before);
    auto otherChallenge = report(c);
    otherChallenge.challengeID = numbered(0xC0, 99);
    EXPECT_ROOM_CASE(c.handle(otherChallenge, f.speakers[0], kNow), Error, Case::unexpectedReport);

    // Kept for the comparison at the end, since report(c) yields the next speaker's report once
    // this one is handled.
    const auto first = report(c);
    c.handle(first, f.speakers[0], kNow);
    // The first speaker's challenge no longer fits.
    auto stale = RoomAcousticMeasurementStatus::forRequest(1, c.requests()[0], StatusPhase::ready);
    EXPECT_ROOM_CASE(c.handle(stale), Error, Case::unexpectedStatus);
    EXPECT_NO_THROW(c.retryPrepare(kNow));
    // Moving on to speaker 2 counted as attempt 1 and the retry as attempt 2; a third is refused.
    // The run still awaits ready, so the steps below go through.
    EXPECT_ROOM_CASE(c.retryPrepare(kNow), Error, Case::retryLimitReached);
    c.handle(status(c, StatusPhase::ready));
    c.scheduleStart(calibration(), kTarget, kNow);
    const auto second = report(c);
    const auto done = c.handle(second, f.speakers[1], kNow);
    EXPECT_EQ(c.phase(), Phase::completed);
    // No speaker is left to prepare, so the output carries no control, just the reports in speaker
    // order.
    EXPECT_TRUE(done.controls.empty());
    EXPECT_EQ(done.completedReports, (std::vector{first, second}));
    EXPECT_EQ(c.completedReports(), (std::vector{first, second}));
}

TEST(RoomAcousticMeasurementCoordinator, RemoteFailureCarriesItsReason) {
    Fixture f;
    auto c = inPhase(f, Phase::awaitingReport);
    const auto output = c.handle(status(c, StatusPhase::failed, Failure::signalNotFound));
    const auto expected = Error::remoteFailure(Failure::signalNotFound);
    EXPECT_EQ(output.failure, expected);
    EXPECT_EQ(c.lastError(), expected);
    // Equality has to include the reason, or the comparisons above would hold for any remote
    // failure.
    EXPECT_NE(expected, Error::remoteFailure(Failure::busy));
    // Unlike a timeout, a failure reported by the phone sends no cancel back.
    EXPECT_TRUE(output.controls.empty());
    EXPECT_EQ(c.phase(), Phase::failed);

    // The status's own fault passes through as the protocol's error.
    auto run = inPhase(f, Phase::awaitingReady);
    // This failed status gives no Failure, whereas the failed and rejected rows of the table do.
    EXPECT_ROOM_CASE(run.handle(status(run, StatusPhase::failed)),
                     RoomAcousticMeasurementProtocolError,
                     RoomAcousticMeasurementProtocolErrorCase::invalidContext);
}

// A deadline is a time plus a wait in 64-bit nanoseconds; near the maximum the sum would wrap to a
// small number and look long past. Here kMax - 1 plus 15 s doesn't fit.
TEST(RoomAcousticMeasurementCoordinator, DeadlinesThatDoNotFitAreRefusedNotWrapped) {
    Fixture f;
    auto c = f.make();
    EXPECT_ROOM_CASE(c.begin(kMax - 1), Error, Case::invalidConfiguration);
    // The run has begun; only its deadline is missing.
    EXPECT_EQ(c.phase(), Phase::awaitingReady);
    EXPECT_EQ(c.currentPrepareAttempts(), 1);
    EXPECT_FALSE(c.deadlineNanoseconds());

    auto ready = inPhase(f, Phase::readyToSchedule);
    const auto before = ready;
    // One second below the maximum plus the 6 s of capture and grace overflows by about 5 s.
    // Unlike begin, scheduleStart leaves the run as it was.
    EXPECT_ROOM_CASE(ready.scheduleStart(calibration(), kMax - kSecond, kNow), Error,
                     Case::invalidConfiguration);
    EXPECT_EQ(ready, before);

    auto retried = inPhase(f, Phase::awaitingReady);
    // Refused for its time of 0, yet the attempt is counted: 1 from begin, 2 now.
    EXPECT_ROOM_CASE(retried.retryPrepare(0), Error, Case::invalidTransition);
    EXPECT_EQ(retried.currentPrepareAttempts(), 2);

    auto advancing = inPhase(f, Phase::awaitingReport);
    // kMax is past the report deadline, so the answer is timedOut and not an error about the next
    // speaker's deadline, which would overflow.
    EXPECT_ROOM_CASE(advancing.handle(report(advancing), f.speakers[0], kMax), Error,
                     Case::timedOut);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
