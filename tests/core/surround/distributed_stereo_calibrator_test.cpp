/*
 * Checks how the calibrator turns endpoint timings and room measurements into gains, delays,
 * equalizer bands and a disposition, and which error it raises when the input cannot be used. The
 * tests build good input from the shared fixtures, spoil or shift single values and pass the
 * result to makePlan, mostly through one small helper. A seeded run then tries random input, and
 * the last two tests feed calibrated plans to the session machine, which has to be taken through
 * begin, complete and approve in that order.
 */
#include "core/surround/distributed_stereo_calibrator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "core/clock/distributed_audio_session_machine.hpp"
#include "core/surround/distributed_audio_test_sound_sequence.hpp"
#include "core/surround/distributed_stereo_audio_error.hpp"
#include "tests/core/surround/distributed_stereo_fixtures.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::calibrationContext;
using test::endpointTiming;
using test::endpointTimings;
using test::roomMeasurement;
using test::roomMeasurements;
using test::speaker;
using Case = DistributedStereoAudioErrorCase;
using Disposition = DistributedStereoCalibrationDisposition;
using Mode = DistributedSpeakerTopologyMode;
using Role = DistributedSpeakerRole;
using Timings = std::vector<DistributedAudioEndpointTiming>;
using Measurements = std::vector<RoomAcousticMeasurement>;

// Builds a fresh context for speakers 1 to count on each call, so timings and measurements must
// use the same fixture numbering to match it. Tests that change the context call makePlan directly
// instead.
DistributedStereoCalibrationPlan plan(int count, const Timings& timings,
                                      const Measurements& measurements,
                                      Mode mode = Mode::experimentalDistributedStereo) {
    return DistributedStereoCalibrator::makePlan(calibrationContext(count), timings, measurements,
                                                 mode);
}

// Takes the measurement by value, so the caller's copy keeps its listening position reference. The
// kind and the microphone change together because a peer measurement is made by another device of
// the row, not by the fixture's listener.
RoomAcousticMeasurement heardBy(RoomAcousticMeasurement measurement, const DeviceID& microphone) {
    measurement.referenceKind = RoomAcousticReferenceKind::peerDevice;
    measurement.microphoneID = microphone;
    return measurement;
}

TEST(DistributedStereoCalibrator, PanLawOfTwoThreeAndFourDevices) {
    // Two ends in high quality: full gains, the last left gain is cos(pi/2),
    // not 0.
    const auto two = plan(2, endpointTimings(2), roomMeasurements(2), Mode::highQualityStereo);
    // The expected text is parsed and dumped again, so its layout does not matter while every
    // value does. Both paths take 5 + 20 + 3 = 28 ms and the target is 33 ms, which leaves the 5
    // ms of additional delay. Equal levels and equal responses leave the gain and both bands at 0.
    EXPECT_EQ(json::dump(json::encode(two.adjustments)), json::dump(json::parse(R"([
        {"deviceID":{"rawValue":"40000000-0000-0000-0000-000000000001"},"audioEnabled":true,
         "role":"left","channelMix":{"leftGain":1.0,"rightGain":0.0},"stereoPan":-1.0,
         "additionalDelayMilliseconds":5.0,"digitalGainDB":0.0,
         "equalizerBands":[{"centerFrequencyHz":250.0,"gainDB":0.0},
                           {"centerFrequencyHz":1000.0,"gainDB":0.0}]},
        {"deviceID":{"rawValue":"40000000-0000-0000-0000-000000000002"},"audioEnabled":true,
         "role":"right","channelMix":{"leftGain":6.123233995736766e-17,"rightGain":1.0},
         "stereoPan":1.0,"additionalDelayMilliseconds":5.0,"digitalGainDB":0.0,
         "equalizerBands":[{"centerFrequencyHz":250.0,"gainDB":0.0},
                           {"centerFrequencyHz":1000.0,"gainDB":0.0}]}])")));
    EXPECT_EQ(two.disposition, Disposition::readyForReview);
    // The fixture's jitter is only 2 ms, yet 5 ms of headroom is added, because the headroom has a
    // floor of 5 ms.
    EXPECT_EQ(two.targetPlayoutLatencyMilliseconds, 5 + 20 + 3 + 5);  // path + headroom
    // The plan is as sure as its weakest input: the timings have 0.95, the measurements 0.9, and
    // the lower one is kept.
    EXPECT_DOUBLE_EQ(two.confidence, 0.9);

    // Without a mode the helper uses the experimental one, in which the devices between the ends
    // play as well and therefore need measurements of their own.
    const auto three = plan(3, endpointTimings(3), roomMeasurements(3));
    const auto& middle = three.adjustments[1];
    EXPECT_EQ(middle.role, Role::blended);
    EXPECT_EQ(middle.stereoPan, 0.0);
    EXPECT_NEAR(middle.channelMix.leftGain, 0.57735, 1e-5);
    // The factor sqrt(2 / count) lowers the gains as devices are added: it is 1 for two devices
    // and about 0.816 for three. Pan 0 lies halfway along the quarter circle, at pi/4, so left and
    // right are equal.
    EXPECT_DOUBLE_EQ(middle.channelMix.leftGain,
                     std::sqrt(2.0 / 3.0) * std::cos(std::numbers::pi / 4.0));
    EXPECT_DOUBLE_EQ(middle.channelMix.rightGain, middle.channelMix.leftGain);

    const auto four = plan(4, endpointTimings(4), roomMeasurements(4));
    // Four devices are spread evenly from -1 to 1, so the second sits at -1 + 2/3 = -1/3. Its
    // angle is (1 - 1/3) * pi/4 = pi/6, and with sqrt(2/4) that gives 0.707 * 0.866 = 0.612 on the
    // left and 0.707 * 0.5 = 0.354 on the right.
    EXPECT_DOUBLE_EQ(four.adjustments[1].stereoPan, -1.0 / 3.0);
    EXPECT_NEAR(four.adjustments[1].channelMix.leftGain, 0.612, 1e-3);
    EXPECT_NEAR(four.adjustments[1].channelMix.rightGain, 0.354, 1e-3);
    EXPECT_EQ(four.adjustments[3].role, Role::right);
    EXPECT_EQ(four.activeSpeakerIDs, four.context.orderedSpeakerIDs);
}

TEST(DistributedStereoCalibrator, HighQualityLeavesTheMiddleSilent) {
    // Only the two ends are measured, and that is complete input in this mode: the middle devices
    // count as present in the context and the timings but not as active speakers.
    const auto quad =
        plan(4, endpointTimings(4),
             Measurements{roomMeasurement(1, speaker(1)), roomMeasurement(4, speaker(4))},
             Mode::highQualityStereo);
    // Indices 1 and 2 are speakers 2 and 3. They keep their place in the adjustments, so positions
    // still match the speaker order, but audio is off and gains, delay and bands are all empty or
    // zero.
    for (int middle : {1, 2}) {
        EXPECT_EQ(quad.adjustments[middle],
                  (DistributedSpeakerAdjustment{
                      speaker(middle + 1), false, Role::displayOnly, {0, 0}, 0, 0, 0, {}}));
    }
    // Measuring a silent middle device is an error, not surplus data that is ignored. Callers have
    // to choose the measurements to suit the mode.
    EXPECT_CASE(plan(4, endpointTimings(4), roomMeasurements(4), Mode::highQualityStereo),
                DistributedStereoAudioError, Case::invalidSpeakerOrder);
}

TEST(DistributedStereoCalibrator, LevelsAgainstTheQuietestDevice) {
    // Levels are matched by turning the louder device down, never by raising the quieter one. The
    // cut stops at 12 dB: a gap of 12 (-30 against -42) is still fully corrected and ready, while
    // a gap of 13 keeps the -12 cut and asks for a hardware volume change. A gap of 5 gives
    // exactly -5.
    const struct {
        double quieter;
        Disposition disposition;
        double louderGain;
    } cases[] = {
        {-43, Disposition::requiresHardwareVolumeAdjustment, -12},
        {-42, Disposition::readyForReview, -12},
        {-35, Disposition::readyForReview, -5},
    };
    for (const auto& c : cases) {
        // Speaker 1 stays at -30 dBFS throughout and both responses are flat relative to each
        // other, so no equalizer boost mixes into the gain under test.
        const auto result = plan(2, endpointTimings(2),
                                 Measurements{roomMeasurement(1, speaker(1), -30),
                                              roomMeasurement(2, speaker(2), c.quieter)});
        EXPECT_EQ(result.disposition, c.disposition) << c.quieter;
        EXPECT_EQ(result.adjustments[0].digitalGainDB, c.louderGain) << c.quieter;
        EXPECT_EQ(result.adjustments[1].digitalGainDB, 0) << c.quieter;
    }
}

TEST(DistributedStereoCalibrator, EqualizesTowardsTheCommonResponse) {
    // At 1000 Hz the responses are -4 and 4, so the common value is 0 and the corrections are +4
    // and -4. A boost is limited to 3 dB, whereas the cut of 4 dB passes unchanged. At 250 Hz both
    // devices have 1, which needs no correction.
    auto loud = roomMeasurement(1, speaker(1), -30, -4);
    auto quiet = roomMeasurement(2, speaker(2), -45, 4);
    quiet.frequencyBands.push_back({4000, 2});  // only one device has it: no band
    const auto result = plan(2, endpointTimings(2), Measurements{loud, quiet});
    EXPECT_EQ(result.adjustments[0].equalizerBands,
              (std::vector<DistributedAudioEQBand>{{250, 0}, {1000, 3}}));  // +4 clamped
    EXPECT_EQ(result.adjustments[1].equalizerBands,
              (std::vector<DistributedAudioEQBand>{{250, 0}, {1000, -4}}));
    // The level gap is 15 dB, of which 12 may be corrected digitally. The boost is then taken off
    // the gain as well, so the boosted band does not end up above the level set by the matching.
    EXPECT_EQ(result.adjustments[0].digitalGainDB, -15);  // -12 level, -3 for the boost
    // The quieter device sets the reference level, and its only correction is a cut, so there is
    // no boost to make room for.
    EXPECT_EQ(result.adjustments[1].digitalGainDB, 0);
}

TEST(DistributedStereoCalibrator, DelaysPadEveryPathToTheTarget) {
    // Decode plus output gives paths of 40 and 25 ms, with jitters of 3 and 1 ms. One headroom
    // covers the whole row, so the target is 40 + 5 = 45 and the delays are 45 - 40 = 5 and 45 -
    // 25 = 20.
    const Timings timings{endpointTiming(speaker(1), 10, 30, 3),
                          endpointTiming(speaker(2), 5, 20, 1)};
    // Peer measurements: no arrival time is added, no bands, no level matching.
    const Measurements peers{heardBy(roomMeasurement(1, speaker(1)), speaker(2)),
                             heardBy(roomMeasurement(2, speaker(2)), speaker(1))};
    const auto result = plan(2, timings, peers);
    EXPECT_EQ(result.targetPlayoutLatencyMilliseconds, 45);  // 40 + headroom raised to 5
    EXPECT_EQ(result.adjustments[0].additionalDelayMilliseconds, 5);
    EXPECT_EQ(result.adjustments[1].additionalDelayMilliseconds, 20);
    // Peer microphones can't tell how the row sounds at the listening position. A plan is still
    // returned with usable delays, but its disposition asks for a listening reference before it
    // counts as ready.
    EXPECT_EQ(result.disposition, Disposition::requiresListeningReference);
    for (const auto& adjustment : result.adjustments) {
        EXPECT_TRUE(adjustment.equalizerBands.empty());
        EXPECT_EQ(adjustment.digitalGainDB, 0);
    }

    // Low confidence in one timing is enough to change the verdict, and it takes precedence over
    // the missing listening reference, which applies to this input too.
    auto weak = timings;
    weak[1].confidence = 0.61;
    EXPECT_EQ(plan(2, weak, peers).disposition, Disposition::insufficientConfidence);
}

TEST(DistributedStereoCalibrator, RefusalsInStepOrder) {
    // Changes only the direct arrival, so the long paths below fail on their sums and not on
    // another property of the measurement.
    const auto lateArrival = [](int n, double arrival) {
        auto m = roomMeasurement(n, speaker(n));
        m.directArrivalMilliseconds = arrival;
        return m;
    };
    // Carries two faults on purpose: the wired route must be reported before the negative decode
    // time, which pins the order of the two checks.
    auto wiredAndBad = endpointTimings(2);
    wiredAndBad[0].route = AcousticAudioRouteKind::wired;
    wiredAndBad[0].decodeMilliseconds = -5;
    // Both measurements still claim the listening position, but with different microphones, so
    // there is no single place at which the levels and arrivals could be compared.
    auto twoMicrophones = roomMeasurements(2);
    twoMicrophones[1].microphoneID = DeviceID{test::numberedID(4, 91)};
    auto foreignSession = roomMeasurements(2);
    foreignSession[1].sessionID = test::id(99);
    auto foreignChallenge = roomMeasurements(2);
    foreignChallenge[1].challengeID = test::id(99);
    auto repeated = roomMeasurements(2);
    repeated[1].measurementID = repeated[0].measurementID;
    auto badBand = roomMeasurements(2);
    badBand[0].frequencyBands[0].centerFrequencyHz = 20000;
    // The first microphone belongs to no speaker of the row. The second measurement is a proper
    // peer measurement, so the error can only come from the first.
    const Measurements outsiderMicrophone{
        heardBy(roomMeasurement(1, speaker(1)), DeviceID{test::numberedID(4, 91)}),
        heardBy(roomMeasurement(2, speaker(2)), speaker(1))};
    const Measurements mixedKinds{roomMeasurement(1, speaker(1)),
                                  heardBy(roomMeasurement(2, speaker(2)), speaker(1))};
    // The jitters differ, 200 and 10 ms, and the larger one becomes the headroom for both devices.
    const Timings slow{endpointTiming(speaker(1), 200, 500, 200),
                       endpointTiming(speaker(2), 200, 500, 10)};
    // The second path is 0 + 300 + 200 = 500 ms, while the first keeps the target at 900 + 200 =
    // 1100. The fast device would have to wait 600 ms, which is refused as a timing error before
    // the finished plan is checked.
    const Timings slowAndFast{endpointTiming(speaker(1), 200, 500, 200),
                              endpointTiming(speaker(2), 0, 300, 10)};
    auto context = calibrationContext(2);
    // An empty layout revision is refused by the context's own validation. That raises a different
    // exception type, which is why this case is checked apart from the table.
    context.layoutRevision = {};
    // The calls are wrapped in functions so that each one throws inside EXPECT_CASE and not while
    // the table is being built. Captures by reference are enough, since the table is used up
    // within this test.
    const struct {
        const char* what;
        std::function<void()> run;
        Case expected;
    } cases[] = {
        {"a device twice and one missing",
         [] {
             plan(2, Timings{endpointTiming(speaker(1)), endpointTiming(speaker(1))},
                  roomMeasurements(2));
         },
         Case::missingEndpointTiming},
        {"a timing short",
         [] { plan(2, Timings{endpointTiming(speaker(1))}, roomMeasurements(2)); },
         Case::missingEndpointTiming},
        {"wired, figures bad too", [&] { plan(2, wiredAndBad, roomMeasurements(2)); },
         Case::unsupportedOutputRoute},
        {"measurement's own check", [&] { plan(2, endpointTimings(2), badBand); },
         Case::invalidFrequencyBand},
        {"another session", [&] { plan(2, endpointTimings(2), foreignSession); },
         Case::invalidSessionID},
        {"another challenge", [&] { plan(2, endpointTimings(2), foreignChallenge); },
         Case::unexpectedChallenge},
        {"microphone outside the row", [&] { plan(2, endpointTimings(2), outsiderMicrophone); },
         Case::invalidSpeakerOrder},
        {"measurement repeated", [&] { plan(2, endpointTimings(2), repeated); },
         Case::duplicateMeasurement},
        {"a speaker unmeasured",
         [] { plan(2, endpointTimings(2), Measurements{roomMeasurement(1, speaker(1))}); },
         Case::missingMeasurement},
        {"no measurement", [] { plan(2, endpointTimings(2), Measurements{}); },
         Case::missingMeasurement},
        {"two listening microphones", [&] { plan(2, endpointTimings(2), twoMicrophones); },
         Case::invalidMeasurement},
        {"listening and peer", [&] { plan(2, endpointTimings(2), mixedKinds); },
         Case::invalidMeasurement},
        // 700 + 200 arrival each, jitter 200: target 1100, delays 200.
        {"900 ms paths",
         [&] {
             plan(2, slow, Measurements{lateArrival(1, 200), lateArrival(2, 200)});
         },
         Case::invalidCalibrationPlan},
        {"500 and 900 ms paths",
         [&] {
             plan(2, slowAndFast, Measurements{lateArrival(1, 200), lateArrival(2, 200)});
         },
         Case::invalidEndpointTiming},
    };
    for (const auto& c : cases) {
        EXPECT_CASE(c.run(), DistributedStereoAudioError, c.expected) << c.what;
    }
    EXPECT_CASE(DistributedStereoCalibrator::makePlan(context, endpointTimings(2),
                                                      roomMeasurements(2), Mode::highQualityStereo),
                DistributedAudioCalibrationContextError,
                DistributedAudioCalibrationContextErrorCase::invalidIdentifier);
}

TEST(DistributedStereoCalibrator, SpeakerSetAndAggregate) {
    // The first row breaks two rules, an empty session and no speakers, and must report the
    // session. The rows with one and five distinct speakers mark the outside of the permitted
    // range of two to four.
    const struct {
        Uuid session;
        std::vector<DeviceID> speakers;
        std::optional<Case> expected;
    } cases[] = {
        {Uuid{}, {}, Case::invalidSessionID},
        {test::id(1), {speaker(1)}, Case::invalidSpeakerCount},
        {test::id(1),
         {speaker(1), speaker(2), speaker(3), speaker(4), speaker(5)},
         Case::invalidSpeakerCount},
        {test::id(1), {speaker(1), speaker(1)}, Case::duplicateSpeaker},
        {test::id(1), {speaker(1), speaker(2)}, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_CASE(DistributedStereoCalibrator::validateSpeakerSet(c.session, c.speakers),
                        DistributedStereoAudioError, *c.expected);
        } else {
            EXPECT_NO_THROW(DistributedStereoCalibrator::validateSpeakerSet(c.session, c.speakers));
        }
    }

    // Two measurements of the same speaker are merged into one. Level, arrival and shared bands
    // land halfway: (-30 - 40) / 2 = -35, (3 + 5) / 2 = 4 and (2 + 6) / 2 = 4. The 4000 Hz band
    // exists in one measurement only and keeps its -1, because the missing one does not count as
    // 0.
    auto first = roomMeasurement(1, speaker(1), -30, 2);
    auto second = roomMeasurement(2, speaker(1), -40, 6);
    second.directArrivalMilliseconds = 5;
    second.frequencyBands.push_back({4000, -1});
    second.reverberationTimeSeconds = 0.9;  // (1.5 - 0.9) / 1.2 = 0.5
    const auto aggregate = DistributedStereoCalibrator::aggregate(Measurements{first, second});
    EXPECT_EQ(aggregate.measuredLevelDBFS, -35);
    EXPECT_EQ(aggregate.directArrivalMilliseconds, 4);
    EXPECT_EQ(aggregate.frequencyResponse,
              (std::map<double, double>{{250, 1}, {1000, 4}, {4000, -1}}));
    // The worst term of the worst measurement wins. Averaging with the first measurement's 0.9
    // would give 0.7 instead.
    EXPECT_DOUBLE_EQ(aggregate.confidence, 0.5);
}

// Seeded: every plan the calibrator returns passes its own check.
TEST(DistributedStereoCalibrator, EveryPlanItReturnsValidates) {
    // A fixed seed makes a failure repeatable with the same standard library. Another library may
    // draw different values from its distributions, so the checks below hold for ranges of input
    // and not for particular numbers.
    std::mt19937 random(15);
    const auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    int made = 0;
    for (int round = 0; round < 300; ++round) {
        const int count = std::uniform_int_distribution<int>(2, 4)(random);
        const Mode mode =
            random() % 2 ? Mode::highQualityStereo : Mode::experimentalDistributedStereo;
        Timings timings;
        for (int n = 1; n <= count; ++n) {
            timings.push_back(
                endpointTiming(speaker(n), uniform(0, 200), uniform(0, 300), uniform(0, 200)));
            timings.back().confidence = uniform(0.5, 1);
        }
        Measurements measurements;
        for (int n = 1; n <= count; ++n) {
            // The mode refuses measurements of middle devices, so they are skipped here; otherwise
            // those rounds would end in invalidSpeakerOrder, which the handler below does not
            // accept.
            if (mode == Mode::highQualityStereo && n != 1 && n != count) continue;
            for (int repeat = 0; repeat < 2; ++repeat) {
                // Two measurements per speaker send every plan through the averaging as well. The
                // number n * 10 + repeat stays unique within a round, which avoids the refusal of
                // repeated measurements.
                auto m = roomMeasurement(n * 10 + repeat, speaker(n), uniform(-100, -10),
                                         uniform(-40, 40));
                // The floor is drawn relative to the level, so it always stays at least 1 dB below
                // it, however quiet the measurement is.
                m.noiseFloorDBFS = m.measuredLevelDBFS - uniform(1, 40);
                m.directArrivalMilliseconds = uniform(0, 100);
                m.reverberationTimeSeconds = uniform(0, 5);
                measurements.push_back(m);
            }
        }
        try {
            const auto result = plan(count, timings, measurements, mode);
            EXPECT_NO_THROW(result.validate());
            ++made;
        } catch (const DistributedStereoAudioError& error) {
            // Long or very uneven paths may rightly be refused, and these two cases cover that.
            // Another case of this error fails the check, and an exception of another type ends
            // the test.
            EXPECT_TRUE(error.errorCase() == Case::invalidEndpointTiming ||
                        error.errorCase() == Case::invalidCalibrationPlan)
                << caseName(error.errorCase());
        }
    }
    // Without a lower limit the test would also pass if nearly all rounds were refused and hardly
    // a plan was validated.
    EXPECT_GT(made, 150);
}

using Machine = DistributedAudioSessionMachine<DistributedStereoCalibrationPlan>;
using MachineError = DistributedAudioSessionStateError;
using MachineErrorCase = DistributedAudioSessionStateErrorCase;

// Repeats the context's own speakers and output snapshots, so the layout revision is the only
// thing a caller can make differ from what was calibrated.
void approve(Machine& machine, const DistributedStereoCalibrationContext& context,
             const Uuid& layoutRevision) {
    machine.approveCalibration(layoutRevision, context.orderedSpeakerIDs, context.outputSnapshots,
                               1'500);
}

TEST(DistributedAudioSessionMachineWithCalibratedPlans, OnlyAReadyPlanIsApproved) {
    const auto context = calibrationContext(2);
    const Measurements peers{heardBy(roomMeasurement(1, speaker(1)), speaker(2)),
                             heardBy(roomMeasurement(2, speaker(2)), speaker(1))};
    // A gap of 20 dB is more than the 12 dB that digital gain may correct, hence the hardware
    // volume disposition.
    const Measurements spread{roomMeasurement(1, speaker(1), -30),
                              roomMeasurement(2, speaker(2), -50)};
    auto weak = endpointTimings(2);
    weak[0].confidence = 0.5;
    const struct {
        Timings timings;
        Measurements measurements;
        Disposition disposition;
    } cases[] = {
        {endpointTimings(2), roomMeasurements(2), Disposition::readyForReview},
        {endpointTimings(2), peers, Disposition::requiresListeningReference},
        {endpointTimings(2), spread, Disposition::requiresHardwareVolumeAdjustment},
        {weak, roomMeasurements(2), Disposition::insufficientConfidence},
    };
    // Each case gets a new machine. All four plans are accepted by completeCalibration; only the
    // approval tells them apart, so a plan that is not ready can still be held by the machine.
    for (const auto& c : cases) {
        const auto calibrated = DistributedStereoCalibrator::makePlan(
            context, c.timings, c.measurements, Mode::highQualityStereo);
        ASSERT_EQ(calibrated.disposition, c.disposition);
        Machine machine;
        machine.beginCalibration(context);
        machine.completeCalibration(calibrated);
        if (c.disposition == Disposition::readyForReview) {
            approve(machine, context, context.layoutRevision);
            EXPECT_TRUE(std::holds_alternative<DistributedAudioSessionState::Approved>(
                machine.state().value));
        } else {
            try {
                approve(machine, context, context.layoutRevision);
                ADD_FAILURE() << caseName(c.disposition) << " approved";
            } catch (const MachineError& error) {
                EXPECT_EQ(error.errorCase(), MachineErrorCase::calibrationNotReady);
            }
        }
    }
}

TEST(DistributedAudioSessionMachineWithCalibratedPlans, AChangedLayoutInvalidates) {
    const auto context = calibrationContext(3);
    const auto calibrated = DistributedStereoCalibrator::makePlan(
        context, endpointTimings(3), roomMeasurements(3), Mode::experimentalDistributedStereo);
    Machine machine;
    machine.beginCalibration(context);
    machine.completeCalibration(calibrated);
    EXPECT_EQ(machine.plan(), calibrated);
    try {
        // The refusal also changes the state: besides throwing, the machine drops to Invalidated
        // with the same reason, as checked below. A caller that catches the error does not get its
        // calibrated state back.
        approve(machine, context, test::id(99));
        ADD_FAILURE() << "approved under another layout";
    } catch (const MachineError& error) {
        EXPECT_EQ(error, MachineError::contextInvalidated(
                             DistributedAudioCalibrationInvalidationReason::layoutChanged));
    }
    EXPECT_EQ(machine.state().value,
              (DistributedAudioSessionState{DistributedAudioSessionState::Invalidated{
                   DistributedAudioCalibrationInvalidationReason::layoutChanged}})
                  .value);

    // A plan made for another calibration is refused.
    Machine other;
    // Differs from the plan's context in the calibration ID alone. The plan carries the context it
    // was made for, which lets the machine notice the mismatch on completion.
    auto otherContext = context;
    otherContext.calibrationID = test::id(98);
    other.beginCalibration(otherContext);
    try {
        other.completeCalibration(calibrated);
        ADD_FAILURE() << "completed with a foreign plan";
    } catch (const MachineError& error) {
        EXPECT_EQ(error.errorCase(), MachineErrorCase::calibrationMismatch);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
