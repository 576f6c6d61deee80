/*
 * Checks the timed list of test sounds used to calibrate several speakers: how the builder lays it
 * out for a context and a mode, what validate refuses, and how it is stored as JSON. A standard
 * sequence opens with 400 ms of silence, then grows by four steps and 1500 ms for each active
 * speaker. The build helper fixes the step identifiers by counting, so whole steps can be
 * compared, and the validation table applies its edits to the helper's two-speaker result.
 */
#include "core/surround/distributed_audio_test_sound_sequence.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "tests/core/surround/distributed_stereo_fixtures.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::calibrationContext;
using test::speaker;
using Mode = DistributedSpeakerTopologyMode;
using Signal = DistributedAudioTestSignalKind;
using Sequence = DistributedAudioTestSoundSequence;

// CountingIdentifiers numbers the steps in order, so step i carries test::numberedID(9, i + 1).
Sequence build(int count, Mode mode) {
    return DistributedAudioTestSoundSequenceBuilder::build(
        calibrationContext(count), mode, RoomAcousticReferenceKind::listeningPosition,
        test::CountingIdentifiers{});
}

TEST(DistributedAudioTestSoundSequenceBuilder, StandardSequenceBySpeakerCount) {
    // Steps are 1 + 4n and the end is 400 + 1500n for n active speakers: three give 13 steps and
    // 4900 ms. In high-quality mode with three devices only the first and last play, so that row
    // has the numbers of two speakers.
    const struct {
        int count;
        Mode mode;
        std::vector<DeviceID> speakers;
        std::size_t steps;
        std::uint64_t end;
    } cases[] = {
        {2, Mode::highQualityStereo, {speaker(1), speaker(2)}, 9, 3400},
        {3, Mode::highQualityStereo, {speaker(1), speaker(3)}, 9, 3400},
        {3, Mode::experimentalDistributedStereo, {speaker(1), speaker(2), speaker(3)}, 13, 4900},
        {4,
         Mode::experimentalDistributedStereo,
         {speaker(1), speaker(2), speaker(3), speaker(4)},
         17,
         6400},
    };
    for (const auto& c : cases) {
        const auto sequence = build(c.count, c.mode);
        EXPECT_EQ(sequence.activeSpeakerIDs, c.speakers);
        ASSERT_EQ(sequence.steps.size(), c.steps);
        EXPECT_EQ(sequence.steps.back().endOffsetMilliseconds(), c.end);
        EXPECT_EQ(sequence.countdownMilliseconds, 3000u);
        EXPECT_TRUE(sequence.explicitUserActionRequired && sequence.programAudioMustRemainMuted &&
                    sequence.microphoneInputMustNeverBeMonitored);
    }
    // The first block after the opening silence, and the last speaker's chirp.
    const auto three = build(3, Mode::highQualityStereo);
    const auto context = calibrationContext(3);
    EXPECT_EQ(three.steps[0], (DistributedAudioTestSoundStep{
                                  test::numberedID(9, 1), context.challengeID, std::nullopt,
                                  Signal::measurementSilence, 0, 400, -60}));
    EXPECT_EQ(three.steps[1], (DistributedAudioTestSoundStep{
                                  test::numberedID(9, 2), context.challengeID, speaker(1),
                                  Signal::speakerIdentification, 400, 300, -30}));
    // Index 7 is the third step of the second block: the block starts at index 5 and 1900 ms, and
    // its chirp comes 500 ms in, at 2400.
    EXPECT_EQ(three.steps[7],
              (DistributedAudioTestSoundStep{test::numberedID(9, 8), context.challengeID,
                                             speaker(3), Signal::broadbandChirp, 2400, 650, -24}));
    EXPECT_EQ(three.calibrationID, context.calibrationID);

    // Two builds differ only in their step identifiers.
    auto random = DistributedAudioTestSoundSequenceBuilder::build(
        context, Mode::highQualityStereo, RoomAcousticReferenceKind::listeningPosition);
    EXPECT_NE(random, three);
    for (std::size_t i = 0; i < random.steps.size(); ++i)
        random.steps[i].stepID = three.steps[i].stepID;
    EXPECT_EQ(random, three);

    // Speaker 1 now stands twice in the order. The build fails with the context's own error type,
    // not the one validate throws for a bad sequence.
    auto broken = context;
    broken.orderedSpeakerIDs.push_back(speaker(1));
    EXPECT_CASE(DistributedAudioTestSoundSequenceBuilder::build(
                    broken, Mode::highQualityStereo, RoomAcousticReferenceKind::peerDevice),
                DistributedAudioCalibrationContextError,
                DistributedAudioCalibrationContextErrorCase::invalidSpeakerOrder);
}

TEST(DistributedAudioTestSoundSequence, ValidationTable) {
    using S = Sequence;
    // Returns a reference, so an edit lands in the sequence itself. The late-time cases use the
    // last step because nothing follows it to overlap.
    const auto last = [](S& s) -> DistributedAudioTestSoundStep& { return s.steps.back(); };
    // The limits are inclusive: a peak of -18, an end at 15000 ms and a step that starts where the
    // previous one ends all pass. Step 0 is the silence, which must have no speaker, and step 3 is
    // speaker 1's chirp, which must name an active one. The reverse is not asked: an active
    // speaker without steps passes.
    const struct {
        const char* what;
        std::function<void(S&)> edit;
        bool passes;
    } cases[] = {
        {"standard", [](S&) {}, true},
        {"countdown 2999", [](S& s) { s.countdownMilliseconds = 2999; }, false},
        {"countdown 3001", [](S& s) { s.countdownMilliseconds = 3001; }, false},
        {"not user started", [](S& s) { s.explicitUserActionRequired = false; }, false},
        {"program audio", [](S& s) { s.programAudioMustRemainMuted = false; }, false},
        {"microphone", [](S& s) { s.microphoneInputMustNeverBeMonitored = false; }, false},
        {"zero calibration", [](S& s) { s.calibrationID = {}; }, false},
        {"one speaker", [](S& s) { s.activeSpeakerIDs.resize(1); }, false},
        {"repeated speaker", [](S& s) { s.activeSpeakerIDs[1] = s.activeSpeakerIDs[0]; }, false},
        {"no step", [](S& s) { s.steps.clear(); }, false},
        {"21 steps",
         [](S& s) {
             while (s.steps.size() < 21) {
                 auto step = s.steps.back();
                 step.stepID = test::numberedID(8, static_cast<int>(s.steps.size()));
                 // Each added step gets a new identifier and starts where the one before ends.
                 // Twelve steps of 1 ms end at 3412, so neither overlap, a repeated identifier nor
                 // the 15000 ms limit explains the refusal.
                 step.startOffsetMilliseconds = step.endOffsetMilliseconds();
                 step.durationMilliseconds = 1;
                 s.steps.push_back(step);
             }
         },
         false},
        {"silence with a speaker", [](S& s) { s.steps[0].speakerID = speaker(1); }, false},
        {"chirp without a speaker", [](S& s) { s.steps[3].speakerID.reset(); }, false},
        {"chirp on an inactive speaker", [](S& s) { s.steps[3].speakerID = speaker(3); }, false},
        {"unused active speaker", [](S& s) { s.activeSpeakerIDs.push_back(speaker(3)); }, true},
        {"touching steps", [](S& s) { s.steps[1].startOffsetMilliseconds = 400; }, true},
        {"overlapping by 1 ms", [](S& s) { s.steps[1].startOffsetMilliseconds = 399; }, false},
        {"ending at 15000",
         [last](S& s) {
             last(s).startOffsetMilliseconds = 14000;
             last(s).durationMilliseconds = 1000;
         },
         true},
        {"ending at 15001",
         [last](S& s) {
             last(s).startOffsetMilliseconds = 14001;
             last(s).durationMilliseconds = 1000;
         },
         false},
        {"duration 0", [](S& s) { s.steps[0].durationMilliseconds = 0; }, false},
        {"duration 1001", [last](S& s) { last(s).durationMilliseconds = 1001; }, false},
        {"peak -18", [](S& s) { s.steps[1].targetPeakDBFS = -18; }, true},
        {"peak -17.9", [](S& s) { s.steps[1].targetPeakDBFS = -17.9; }, false},
        {"peak -60.1", [](S& s) { s.steps[1].targetPeakDBFS = -60.1; }, false},
        {"peak NaN", [](S& s) { s.steps[1].targetPeakDBFS = NAN; }, false},
        {"repeated step id", [](S& s) { s.steps[5].stepID = s.steps[1].stepID; }, false},
        {"zero step id", [](S& s) { s.steps[5].stepID = {}; }, false},
        {"another challenge", [](S& s) { s.steps[5].challengeID = test::id(99); }, false},
        {"start overflows",
         [last](S& s) {
             // Adding the duration would wrap to a small end time. The end stays at the largest
             // value instead, as the JSON test below shows, and so exceeds the limit.
             last(s).startOffsetMilliseconds = std::numeric_limits<std::uint64_t>::max();
         },
         false},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so no edit reaches the next one.
        auto sequence = build(2, Mode::highQualityStereo);
        c.edit(sequence);
        if (c.passes) {
            EXPECT_NO_THROW(sequence.validate()) << c.what;
        } else {
            EXPECT_CASE(sequence.validate(), DistributedAudioTestSoundError,
                        DistributedAudioTestSoundErrorCase::invalidSequence)
                << c.what;
        }
    }
}

TEST(DistributedAudioTestSoundSequenceJson, GoldenStepAndRoundTrip) {
    const DistributedAudioTestSoundStep silence{
        test::id(1), test::id(2), std::nullopt, Signal::measurementSilence, 0, 400, -60};
    // With no speaker the key speakerID is left out, not written as null.
    test::expectGolden(silence, R"({"stepID":"10000000-0000-0000-0000-000000000001",
        "challengeID":"10000000-0000-0000-0000-000000000002","signal":"measurementSilence",
        "startOffsetMilliseconds":0,"durationMilliseconds":400,"targetPeakDBFS":-60.0})");
    const auto sequence = build(2, Mode::experimentalDistributedStereo);
    EXPECT_EQ(decodeJsonText<Sequence>(encodeJsonText(sequence)), sequence);
    auto json = json::encode(sequence);
    // A name outside the enum already fails in decoding, without a call to validate here.
    json["referenceKind"] = "microphone";
    EXPECT_THROW(json::decode<Sequence>(json), JsonCodingError);
    // The end saturates: the largest value plus 5 would wrap to 4 and look like a very early end.
    EXPECT_EQ(
        (DistributedAudioTestSoundStep{
             {}, {}, {}, Signal::broadbandChirp, std::numeric_limits<std::uint64_t>::max(), 5, 0})
            .endOffsetMilliseconds(),
        std::numeric_limits<std::uint64_t>::max());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
