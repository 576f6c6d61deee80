/*
 * Pins the JSON form and the comparison rules of ProgramAudioConfiguration. Each test starts from
 * the shared center configuration or its golden text, changes a few fields, then encodes, decodes
 * or compares the result. Together they fix which keys may be missing, which malformed input makes
 * decoding throw JsonCodingError, and how plain equality differs from matchesIgnoringVolume.
 */
#include "core/audio/program_audio_configuration.hpp"

#include <gtest/gtest.h>

#include "tests/core/audio/audio_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(ProgramAudioConfiguration, CodesAsGoldenWithEveryOptional) {
    auto configuration = test::centerConfiguration();
    EXPECT_EQ(encodeJsonText(configuration), test::kCenterConfigurationJson);
    EXPECT_EQ(decodeJsonText<ProgramAudioConfiguration>(test::kCenterConfigurationJson),
              configuration);
    EXPECT_TRUE(configuration.hasChannelRole());
}

TEST(ProgramAudioConfiguration, StereoReceiverLeavesTheSurroundKeysOut) {
    auto stereo = test::centerConfiguration();
    stereo.channelMix = {1.0, 1.0};
    stereo.channelRole.reset();
    stereo.sourceMode.reset();
    stereo.upmixStrategy.reset();
    stereo.roomCorrection.reset();
    Json encoded = json::encode(stereo);
    for (const char* key : {"channelRole", "sourceMode", "upmixStrategy", "roomCorrection"}) {
        EXPECT_FALSE(encoded.contains(key)) << key;
        encoded[key] = nullptr;  // null reads as absent
    }
    EXPECT_EQ(json::decode<ProgramAudioConfiguration>(encoded), stereo);
    EXPECT_FALSE(stereo.hasChannelRole());
}

TEST(ProgramAudioConfiguration, DecodingChecksShapeNotRange) {
    auto text = json::parse(test::kCenterConfigurationJson);
    text["jitterBufferMilliseconds"] = 9;
    text["volume"] = 3.5;
    // Four Base64 characters give three bytes. Decoding accepts that length, while the
    // ProgramAudioPacketProtector constructor insists on 16, so the length rule belongs to the
    // protector and not to the JSON layer.
    text["audioSessionToken"] = "AAEC";
    auto decoded = json::decode<ProgramAudioConfiguration>(text);
    EXPECT_EQ(decoded.jitterBufferMilliseconds, 9);
    EXPECT_EQ(decoded.volume, 3.5);
    EXPECT_EQ(decoded.audioSessionToken.size(), 3u);

    struct Case {
        const char* what;
        const char* key;
        Json value;
    };
    // Each row breaks one key of otherwise valid text. 65536 is one more than 16 bits can hold,
    // and the token fails only because its trailing == is gone.
    const Case cases[] = {
        {"stream id wider than 16 bits", "streamID", 65536},
        {"unknown role", "channelRole", "subwoofer"},
        {"unpadded token", "audioSessionToken", "AAECAwQFBgcICQoLDA0ODw"},
        {"mix without right gain", "channelMix", Json::parse(R"({"leftGain":1})")},
        {"volume as text", "volume", "0.5"},
    };
    for (const auto& c : cases) {
        auto broken = json::parse(test::kCenterConfigurationJson);
        broken[c.key] = c.value;
        EXPECT_THROW(json::decode<ProgramAudioConfiguration>(broken), JsonCodingError) << c.what;
    }
    for (const char* required :
         {"sessionID", "receiverID", "audioSessionToken", "streamID", "channelMix", "volume",
          "jitterBufferMilliseconds", "videoPresentationDelayMilliseconds"}) {
        // Parsed afresh on each pass, so exactly one required key is missing at a time.
        auto missing = json::parse(test::kCenterConfigurationJson);
        missing.erase(required);
        EXPECT_THROW(json::decode<ProgramAudioConfiguration>(missing), JsonCodingError) << required;
    }
}

TEST(ProgramAudioConfiguration, VolumeAloneDoesNotMakeADifferentChannel) {
    auto quieter = test::centerConfiguration();
    quieter.volume = 0.2;
    EXPECT_NE(quieter, test::centerConfiguration());
    EXPECT_TRUE(quieter.matchesIgnoringVolume(test::centerConfiguration()));
    // Volume still differs here, so the failed match can only come from this nested equalizer
    // value: the comparison skips volume but does reach inside roomCorrection.
    quieter.roomCorrection->equalizer.air12kHzDB = 0;
    EXPECT_FALSE(quieter.matchesIgnoringVolume(test::centerConfiguration()));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
