/*
 * Pins the JSON form of the playback status and its health figures in both directions. Golden
 * texts are compared as whole strings, so key order, number format and omitted optionals all
 * matter, and the same text must decode to an equal value. Other cases change one key of a valid
 * document and expect decoding to throw. The health sample and its JSON text hold the same values
 * and are shared by several tests, so they must change together.
 */
#include "core/audio/program_audio_status.hpp"

#include <gtest/gtest.h>

#include "tests/core/audio/audio_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Leaves the peak amplitudes and the full-scale and overrange counts unset, so this base sample
// encodes without those keys. Tests that cover them set them on their own copy.
ProgramAudioPlaybackHealth health() {
    ProgramAudioPlaybackHealth sample;
    sample.receivedPackets = 1000;
    sample.scheduledPackets = 990;
    sample.reorderedPackets = 3;
    sample.duplicatePackets = 1;
    sample.latePacketDrops = 4;
    sample.concealedPackets = 5;
    sample.overflowPacketDrops = 2;
    sample.underrunCount = 1;
    sample.pendingPacketCount = 12;
    sample.scheduledFrameDepth = 4800;
    sample.peakScheduledFrameDepth = 9600;
    sample.currentScheduleLeadMilliseconds = -4.5;
    sample.maximumScheduleLatenessMilliseconds = 2.25;
    sample.outputLatencyMilliseconds = 40;
    sample.thermalStateRawValue = 2;
    sample.isLowPowerModeEnabled = false;
    return sample;
}

// Keys stand in encoding order without spaces, because the encoder's output must equal this text
// exactly. Whole values in floating-point fields keep a decimal point, so a latency of 40 is
// written as 40.0, while integer counters have none.
const std::string kHealthJson =
    R"({"receivedPackets":1000,"scheduledPackets":990,"reorderedPackets":3,)"
    R"("duplicatePackets":1,"latePacketDrops":4,"concealedPackets":5,"overflowPacketDrops":2,)"
    R"("underrunCount":1,"pendingPacketCount":12,"scheduledFrameDepth":4800,)"
    R"("peakScheduledFrameDepth":9600,"currentScheduleLeadMilliseconds":-4.5,)"
    R"("maximumScheduleLatenessMilliseconds":2.25,"outputLatencyMilliseconds":40.0,)"
    R"("thermalStateRawValue":2,"isLowPowerModeEnabled":false})";

TEST(ProgramAudioStatus, PlayingStatusCodesAsGolden) {
    ProgramAudioStatus status;
    status.sessionID = test::id(1);
    status.receiverID = test::device(2);
    status.phase = ProgramAudioStatusPhase::playing;
    status.outputVolume = 0.5;
    status.outputLatencyMilliseconds = 40;
    status.playbackHealth = health();
    // The health text is spliced in as a nested object and the last brace closes the status. The
    // clock ids and the failure are unset and must have no key at all; writing them as null would
    // break the match.
    std::string golden = R"({"sessionID":"20000000-0000-0000-0000-000000000001",)"
                         R"("receiverID":{"rawValue":"20000000-0000-0000-0000-000000000002"},)"
                         R"("phase":"playing","outputVolume":0.5,"outputLatencyMilliseconds":40.0,)"
                         R"("playbackHealth":)" +
                         kHealthJson + "}";
    EXPECT_EQ(encodeJsonText(status), golden);
    EXPECT_EQ(decodeJsonText<ProgramAudioStatus>(golden), status);
}

TEST(ProgramAudioStatus, SynchronizedAndFailedStatusesCodeAsGolden) {
    ProgramAudioStatus synchronized;
    synchronized.receiverID = test::device(2);
    synchronized.phase = ProgramAudioStatusPhase::synchronized;
    synchronized.outputVolume = 1.0;
    synchronized.clockGeneration = test::id(4);
    synchronized.clockCalibrationID = test::id(5);
    std::string golden = R"({"receiverID":{"rawValue":"20000000-0000-0000-0000-000000000002"},)"
                         R"("phase":"synchronized","outputVolume":1.0,)"
                         R"("clockGeneration":"20000000-0000-0000-0000-000000000004",)"
                         R"("clockCalibrationID":"20000000-0000-0000-0000-000000000005"})";
    EXPECT_EQ(encodeJsonText(synchronized), golden);
    EXPECT_EQ(decodeJsonText<ProgramAudioStatus>(golden), synchronized);

    ProgramAudioStatus failed;
    failed.sessionID = test::id(1);
    failed.receiverID = test::device(2);
    failed.phase = ProgramAudioStatusPhase::failed;
    failed.failure = ProgramAudioFailure::clockSynchronizationFailed;
    // The volume was not set on this status, yet it is written as 0.0: it is a required field with
    // a default, not an optional one that can be left out.
    golden = R"({"sessionID":"20000000-0000-0000-0000-000000000001",)"
             R"("receiverID":{"rawValue":"20000000-0000-0000-0000-000000000002"},)"
             R"("phase":"failed","outputVolume":0.0,"failure":"clockSynchronizationFailed"})";
    EXPECT_EQ(encodeJsonText(failed), golden);
    EXPECT_EQ(decodeJsonText<ProgramAudioStatus>(golden), failed);
}

TEST(ProgramAudioStatus, SynchronizedAndFailedStatusesRoundTrip) {
    ProgramAudioStatus synchronized;
    synchronized.receiverID = test::device(2);
    synchronized.phase = ProgramAudioStatusPhase::synchronized;
    synchronized.outputVolume = 1.0;
    synchronized.clockGeneration = test::id(4);
    synchronized.clockCalibrationID = test::id(5);
    // Works on the JSON tree instead of the text, so these checks hold whatever the key order.
    Json encoded = json::encode(synchronized);
    EXPECT_FALSE(encoded.contains("sessionID"));
    EXPECT_EQ(encoded["clockCalibrationID"], "20000000-0000-0000-0000-000000000005");
    EXPECT_EQ(json::decode<ProgramAudioStatus>(encoded), synchronized);

    ProgramAudioStatus failed;
    failed.sessionID = test::id(1);
    failed.receiverID = test::device(2);
    failed.phase = ProgramAudioStatusPhase::failed;
    failed.failure = ProgramAudioFailure::clockSynchronizationFailed;
    encoded = json::encode(failed);
    EXPECT_EQ(encoded["failure"], "clockSynchronizationFailed");
    EXPECT_EQ(json::decode<ProgramAudioStatus>(encoded), failed);
}

TEST(ProgramAudioStatus, DecodingFailsOnUnknownNamesAndMissingKeys) {
    // The integer 1 is accepted for the volume although the encoder writes 1.0.
    const char* status = R"({"receiverID":{"rawValue":"20000000-0000-0000-0000-000000000002"},)"
                         R"("phase":"ready","outputVolume":1})";
    // The unmodified document has to decode first; otherwise the throws below could come from it
    // and not from the changed key.
    EXPECT_EQ(test::decodingFailure<ProgramAudioStatus>(status), "decoded");
    struct Case {
        const char* what;
        const char* key;
        Json value;
    };
    // Optional keys may be absent, but once present they need a valid value: a numeric session id
    // throws, and so does an empty health object, because its counters are required.
    const Case cases[] = {
        {"unknown phase", "phase", "buffering"},
        {"unknown failure", "failure", "tooQuiet"},
        {"volume as Boolean", "outputVolume", true},
        {"session id as a number", "sessionID", 7},
        {"health missing its counters", "playbackHealth", Json::object()},
    };
    for (const auto& c : cases) {
        // A fresh parse for each case keeps one broken key from carrying over into the next.
        auto broken = json::parse(status);
        broken[c.key] = c.value;
        EXPECT_THROW(json::decode<ProgramAudioStatus>(broken), JsonCodingError) << c.what;
    }
    auto missing = json::parse(status);
    missing.erase("outputVolume");
    EXPECT_THROW(json::decode<ProgramAudioStatus>(missing), JsonCodingError);
}

TEST(ProgramAudioPlaybackHealth, OptionalFiguresAreOmittedAndWidthsEnforced) {
    auto sample = health();
    sample.sourcePeakAmplitude = 0.5;
    sample.renderedPeakAmplitude = 0.25;
    sample.sourceFullScaleSampleCount = 3;
    // This is 2^64 - 1, the largest unsigned 64-bit value. Passing it through a double would round
    // it to 2^64, and a signed 64-bit integer cannot hold it.
    sample.preLimiterOverrangeSampleCount = 18'446'744'073'709'551'615u;
    Json encoded = json::encode(sample);
    EXPECT_EQ(json::decode<ProgramAudioPlaybackHealth>(encoded), sample);

    EXPECT_FALSE(json::encode(ProgramAudioPlaybackHealth{}).contains("thermalStateRawValue"));
    auto wide = json::parse(kHealthJson);
    // The largest 16-bit value is 65535, so this is one too many and must throw instead of
    // wrapping to 0.
    wide["pendingPacketCount"] = 65536;
    EXPECT_THROW(json::decode<ProgramAudioPlaybackHealth>(wide), JsonCodingError);
    auto negative = json::parse(kHealthJson);
    negative["receivedPackets"] = -1;
    EXPECT_THROW(json::decode<ProgramAudioPlaybackHealth>(negative), JsonCodingError);
}

TEST(ProgramAudioPlaybackHealth, EveryOptionalFigureCodesAsGolden) {
    auto sample = health();
    sample.sourcePeakAmplitude = 0.5;
    sample.renderedPeakAmplitude = 0.25;
    sample.sourceFullScaleSampleCount = 3;
    sample.preLimiterOverrangeSampleCount = 18'446'744'073'709'551'615u;
    // Cuts the closing brace off the base text, appends the extra keys and closes the object
    // again. This relies on the optional figures being encoded after all the base keys.
    std::string golden = kHealthJson.substr(0, kHealthJson.size() - 1) +
                         R"(,"sourcePeakAmplitude":0.5,"renderedPeakAmplitude":0.25,)"
                         R"("sourceFullScaleSampleCount":3,)"
                         R"("preLimiterOverrangeSampleCount":18446744073709551615})";
    EXPECT_EQ(encodeJsonText(sample), golden);
    EXPECT_EQ(decodeJsonText<ProgramAudioPlaybackHealth>(golden), sample);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
