/*
 * Tests the rules a surround setup must meet, first for the list of output devices, then for the
 * speaker group that assigns channel roles to them, and finally the JSON form of these types. The
 * tables start from a valid set of outputs and a matching group, apply one edit to a fresh copy
 * and expect either success or a given error case. Validating a group takes the outputs too and
 * reports their faults as its own. Some rows break two rules so that the reported case settles the
 * order of the checks.
 */
#include "core/surround/surround_layout_validator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/surround/speaker_playback_mode.hpp"
#include "core/surround/surround_layout_validation_error.hpp"
#include "tests/core/surround/surround_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::device;
using test::id;
using Case = SurroundLayoutValidationErrorCase;
using Kind = SurroundOutputDeviceKind;
using Role = SurroundChannelRole;

// Holds the three things an output must offer to be accepted: a 48000 rate, the pcmInt16 codec and
// scheduled playback. The extra rate and codec let a row remove a required entry without leaving
// the list empty, which would raise a different error.
SurroundOutputCapabilities synchronizable() {
    return {{44100, 48000}, {AudioCodec::pcmInt16, AudioCodec::opus}, 2, true, false, false};
}

// Identifiers start at 11 and devices at 21, so the two ranges can't collide for the small numbers
// used here. The assignments in validGroup() refer to these same values, so output 1 is id(11).
SurroundOutputNode output(int n, Kind kind) {
    return {id(10 + n), device(20 + n), kind, "스피커 " + std::to_string(n), synchronizable()};
}

// The Mac, an iPad and an iPhone.
std::vector<SurroundOutputNode> validOutputs() {
    return {output(1, Kind::macLocal), output(2, Kind::iPadRemote), output(3, Kind::iPhoneRemote)};
}

// Matches validOutputs() one to one: three assignments for three outputs, each with its own role.
// Several values sit on a limit on purpose, such as gains of 1.0 and 0.0, a trim of 100.0 and a
// distance of 0.0, while the center has no distance and is muted. The unedited row in the group
// table therefore tests those limits as well.
SurroundSpeakerGroup validGroup() {
    return {id(1),
            "거실",
            true,
            {{id(31), id(11), Role::frontLeft, 1.0f, 0.0, 2.5, false, true},
             {id(32), id(12), Role::center, 0.5f, -12.5, std::nullopt, true, true},
             {id(33), id(13), Role::frontRight, 0.0f, 100.0, 0.0, false, true}},
            SurroundSourceMode::stereoUpmix,
            SurroundUpmixStrategy::conservative,
            SurroundLatencyPreset::balanced};
}

// Numbers the outputs from 1 to count, so a row that adds a further output has to use a higher
// number to avoid a duplicate.
std::vector<SurroundOutputNode> remoteOutputs(int count) {
    std::vector<SurroundOutputNode> outputs;
    for (int n = 1; n <= count; ++n) outputs.push_back(output(n, Kind::iPhoneRemote));
    return outputs;
}

// Length is measured in bytes after outer blanks are trimmed, with 128 as the largest accepted
// value. Control characters are looked for in the untrimmed text, so a trailing tab or line break
// is refused although trimming would drop it. A name that is empty or all blanks is refused too.
TEST(SurroundLayoutValidator, NameRuleCountsUtf8BytesAndRefusesControlCharacters) {
    const struct {
        std::string name;
        bool keeps;
    } cases[] = {
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {"  " + std::string(128, 'a') + "\u3000", true},  // counted after trimming
        {std::string(128, 'a') + "\n", false},            // a line break is a control character
        {"   ", false},
        {"", false},
        {[] {
             std::string text;
             // Forty characters of three bytes make 120 bytes, which fits within 128.
             for (int i = 0; i < 40; ++i) text += "가";  // three bytes each
             return text;
         }(),
         true},
        {[] {
             std::string text;
             // Just 43 characters, so a rule that counted characters instead of bytes would
             // wrongly accept this name.
             for (int i = 0; i < 43; ++i) text += "가";  // 129 bytes
             return text;
         }(),
         false},
        {"Speaker\t", false},  // trimming would remove it, the rule does not
        {"Spe\aker", false},
        {"Speaker", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SurroundLayoutValidator::keepsNameRule(c.name), c.keeps) << c.name;
    }
}

// Checks on the whole list come first: 2 to 5 outputs, at most four remote ones and at most one
// Mac. After that the outputs are taken in list order. Two capability errors are kept apart:
// invalidCapabilities means the description itself is malformed, while
// unsupportedOutputCapabilities means it is well formed but lacks something playback needs.
TEST(SurroundLayoutValidator, OutputChecksInOrder) {
    using Outputs = std::vector<SurroundOutputNode>;
    const struct {
        const char* what;
        std::function<void(Outputs&)> edit;
        std::optional<Case> expected;
    } cases[] = {
        {"valid", [](Outputs&) {}, std::nullopt},
        {"one output", [](Outputs& o) { o.resize(1); }, Case::invalidOutputCount},
        {"six outputs",
         [](Outputs& o) {
             // Four remote outputs and two Macs also break the single-Mac rule, so
             // invalidOutputCount shows that the total is checked before the kinds.
             o = remoteOutputs(4);
             o.push_back(output(5, Kind::macLocal));
             o.push_back(output(6, Kind::macLocal));
         },
         Case::invalidOutputCount},
        {"five remote", [](Outputs& o) { o = remoteOutputs(5); }, Case::tooManyRemoteOutputs},
        {"four remote and the Mac",
         [](Outputs& o) {
             // Five outputs is the largest accepted total, and it can be reached because the Mac
             // doesn't count towards the four remote ones.
             o = remoteOutputs(4);
             o.push_back(output(5, Kind::macLocal));
         },
         std::nullopt},
        {"two Macs", [](Outputs& o) { o[1].kind = Kind::macLocal; }, Case::multipleMacLocalOutputs},
        {"zero id", [](Outputs& o) { o[1].id = Uuid{}; }, Case::invalidOutputNodeID},
        {"zero device", [](Outputs& o) { o[1].deviceID = DeviceID{}; }, Case::invalidDeviceID},
        {"zero id before zero device",
         [](Outputs& o) {
             // The faults lie in different outputs. The second output's zero device is reported
             // ahead of the third output's zero identifier, so identifiers are not all checked
             // before devices.
             o[1].deviceID = DeviceID{};
             o[2].id = Uuid{};
         },
         Case::invalidDeviceID},
        {"repeated id", [](Outputs& o) { o[2].id = o[0].id; }, Case::duplicateOutputNode},
        {"repeated device", [](Outputs& o) { o[2].deviceID = o[0].deviceID; },
         Case::duplicateDevice},
        {"blank name", [](Outputs& o) { o[0].displayName = " \n"; }, Case::invalidDisplayName},
        {"no rates", [](Outputs& o) { o[0].capabilities.supportedSampleRates = {}; },
         Case::invalidCapabilities},
        {"7999 Hz",
         [](Outputs& o) {
             // Keeping 48000 in the list means the out-of-range rate is the one fault, and the
             // result can't come from a missing required rate.
             o[0].capabilities.supportedSampleRates = {7999, 48000};
         },
         Case::invalidCapabilities},
        {"8000 and 384000 Hz",
         [](Outputs& o) {
             // Both ends of the rate range are accepted, and 48000 is still needed beside them for
             // the output to pass.
             o[0].capabilities.supportedSampleRates = {8000, 48000, 384000};
         },
         std::nullopt},
        {"384001 Hz",
         [](Outputs& o) {
             o[0].capabilities.supportedSampleRates = {48000, 384001};
         },
         Case::invalidCapabilities},
        {"48000 twice",
         [](Outputs& o) {
             // The required rate is present, so the refusal comes from the repetition. Codecs
             // follow the same rule below.
             o[0].capabilities.supportedSampleRates = {48000, 48000};
         },
         Case::invalidCapabilities},
        {"no codecs", [](Outputs& o) { o[0].capabilities.supportedCodecs = {}; },
         Case::invalidCapabilities},
        {"codec twice",
         [](Outputs& o) {
             o[0].capabilities.supportedCodecs = {AudioCodec::pcmInt16, AudioCodec::pcmInt16};
         },
         Case::invalidCapabilities},
        {"no channel", [](Outputs& o) { o[0].capabilities.maximumOutputChannelCount = 0; },
         Case::invalidCapabilities},
        {"three channels", [](Outputs& o) { o[0].capabilities.maximumOutputChannelCount = 3; },
         Case::invalidCapabilities},
        {"one channel", [](Outputs& o) { o[0].capabilities.maximumOutputChannelCount = 1; },
         std::nullopt},
        {"no 48000", [](Outputs& o) { o[0].capabilities.supportedSampleRates = {44100}; },
         Case::unsupportedOutputCapabilities},
        {"no pcmInt16", [](Outputs& o) { o[0].capabilities.supportedCodecs = {AudioCodec::opus}; },
         Case::unsupportedOutputCapabilities},
        {"not scheduled", [](Outputs& o) { o[0].capabilities.supportsScheduledPlayback = false; },
         Case::unsupportedOutputCapabilities},
        {"earlier output first",
         [](Outputs& o) {
             // The capability check comes late for one output, yet it wins over the blank name of
             // the next one. An output is thus checked completely before the following output is
             // read.
             o[0].capabilities.supportsScheduledPlayback = false;
             o[1].displayName = "";
         },
         Case::unsupportedOutputCapabilities},
    };
    for (const auto& c : cases) {
        auto outputs = validOutputs();
        c.edit(outputs);
        if (c.expected) {
            EXPECT_CASE(SurroundLayoutValidator::validate(outputs), SurroundLayoutValidationError,
                        *c.expected)
                << c.what;
        } else {
            EXPECT_NO_THROW(SurroundLayoutValidator::validate(outputs)) << c.what;
        }
    }
}

// The number of assignments must equal the number of outputs, and a surplus gives the same
// missingAssignment case as a shortage. Gain runs from 0 to 1, trim from -100 to 100 and distance
// from 0 to 100, all inclusive; an absent distance is fine. The literal 1.0000001f rounds to the
// next float above 1, so it is the tightest test of the upper gain limit, and -0.0f passes because
// it equals zero.
TEST(SurroundLayoutValidator, GroupChecksInOrder) {
    using Group = SurroundSpeakerGroup;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        std::function<void(Group&)> edit;
        std::optional<Case> expected;
    } cases[] = {
        {"valid", [](Group&) {}, std::nullopt},
        {"zero group id", [](Group& g) { g.id = Uuid{}; }, Case::invalidGroupID},
        {"blank name", [](Group& g) { g.name = "\t"; }, Case::invalidGroupName},
        {"fewer assignments", [](Group& g) { g.assignments.pop_back(); }, Case::missingAssignment},
        {"more assignments, before any is read", [](Group& g) { g.assignments.push_back({}); },
         Case::missingAssignment},
        {"zero assignment id", [](Group& g) { g.assignments[1].id = Uuid{}; },
         Case::invalidAssignmentID},
        {"repeated assignment id", [](Group& g) { g.assignments[1].id = g.assignments[0].id; },
         Case::duplicateAssignment},
        {"unknown output", [](Group& g) { g.assignments[1].outputNodeID = id(99); },
         Case::unknownOutputNode},
        {"same output twice", [](Group& g) { g.assignments[1].outputNodeID = id(11); },
         Case::duplicateAssignment},
        {"same role twice", [](Group& g) { g.assignments[2].channelRole = Role::frontLeft; },
         Case::duplicateChannelAssignment},
        {"disabled role still blocks",
         [](Group& g) {
             // Disabling an assignment doesn't free its role: the first one still holds frontLeft,
             // so giving that role to the third is a duplicate.
             g.assignments[0].isEnabled = false;
             g.assignments[2].channelRole = Role::frontLeft;
         },
         Case::duplicateChannelAssignment},
        {"gain above 1", [](Group& g) { g.assignments[0].gain = 1.0000001f; }, Case::invalidGain},
        {"negative gain", [](Group& g) { g.assignments[0].gain = -0.01f; }, Case::invalidGain},
        {"negative zero gain", [](Group& g) { g.assignments[0].gain = -0.0f; }, std::nullopt},
        {"NaN gain", [nan](Group& g) { g.assignments[0].gain = nan; }, Case::invalidGain},
        {"trim -100", [](Group& g) { g.assignments[0].delayTrimMilliseconds = -100; },
         std::nullopt},
        {"trim 100.01", [](Group& g) { g.assignments[0].delayTrimMilliseconds = 100.01; },
         Case::invalidDelayTrim},
        {"infinite trim", [](Group& g) { g.assignments[0].delayTrimMilliseconds = INFINITY; },
         Case::invalidDelayTrim},
        {"distance 100", [](Group& g) { g.assignments[0].distanceFromListenerMeters = 100.0; },
         std::nullopt},
        {"distance 100.5", [](Group& g) { g.assignments[0].distanceFromListenerMeters = 100.5; },
         Case::invalidDistance},
        {"negative distance", [](Group& g) { g.assignments[0].distanceFromListenerMeters = -1.0; },
         Case::invalidDistance},
        {"NaN distance", [](Group& g) { g.assignments[0].distanceFromListenerMeters = NAN; },
         Case::invalidDistance},
        {"one enabled",
         [](Group& g) {
             // Turning off two of three leaves one enabled output, below the minimum of two.
             g.assignments[0].isEnabled = false;
             g.assignments[1].isEnabled = false;
         },
         Case::invalidActiveOutputCount},
        {"two enabled, one muted",
         [](Group& g) {
             // Muting differs from disabling. The center and frontRight remain enabled, so the
             // count is still two although one of them is silent.
             g.assignments[0].isEnabled = false;
             g.assignments[1].isMuted = true;
         },
         std::nullopt},
        {"disabled Mac still included", [](Group& g) { g.assignments[0].isEnabled = false; },
         std::nullopt},
        {"Mac not flagged", [](Group& g) { g.includesMacLocalOutput = false; },
         Case::macInclusionMismatch},
    };
    for (const auto& c : cases) {
        auto group = validGroup();
        c.edit(group);
        if (c.expected) {
            // Fresh valid outputs go in with each group, so the error can't come from the output
            // checks.
            EXPECT_CASE(group.validate(validOutputs()), SurroundLayoutValidationError, *c.expected)
                << c.what;
        } else {
            EXPECT_NO_THROW(group.validate(validOutputs())) << c.what;
        }
    }
}

// The group is valid in itself in both halves, so the errors have to come from the outputs passed
// in or from comparing the two.
TEST(SurroundLayoutValidator, GroupFailsWithTheOutputsErrorAndMacFlagWithoutMac) {
    auto outputs = validOutputs();
    outputs[1].displayName = "";
    EXPECT_CASE(validGroup().validate(outputs), SurroundLayoutValidationError,
                Case::invalidDisplayName);

    // A flag claiming the Mac over outputs without one.
    auto remote = validOutputs();
    // Changes the kind but keeps the identifier, so the assignments still find their outputs. What
    // remains is a group flag of true over a list with no Mac, the reverse of the table row that
    // clears the flag.
    remote[0].kind = Kind::iPadRemote;
    EXPECT_CASE(validGroup().validate(remote), SurroundLayoutValidationError,
                Case::macInclusionMismatch);
}

// Being active depends on isEnabled alone, and the layout is worked out from the active roles.
// Muted frontLeft plus frontRight gives stereoTwoZero, while the unedited group with its center
// gives frontThreeZero.
TEST(SurroundSpeakerGroup, ActiveAssignmentsAndLayoutIgnoreOnlyDisabledOnes) {
    auto group = validGroup();
    group.assignments[1].isEnabled = false;  // the center
    group.assignments[0].isMuted = true;
    // Has to be an assertion that ends the test, because the next line indexes the result and
    // would read past an empty list.
    ASSERT_EQ(group.activeAssignments().size(), 2u);
    EXPECT_EQ(group.activeAssignments()[0], group.assignments[0]);
    EXPECT_EQ(group.layoutKind(), SurroundLayoutKind::stereoTwoZero);
    EXPECT_EQ(validGroup().layoutKind(), SurroundLayoutKind::frontThreeZero);
}

// Fixes the exact JSON so that a renamed, reordered or dropped member is noticed. Lists keep the
// order they were given, as 48000 before 44100 shows, and codecs are written as numbers: pcmInt16
// is 0, pcmFloat32 is 1 and opus is 3.
TEST(SurroundSpeakerGroupJson, GoldenFormsInFieldOrder) {
    test::expectGolden(
        SurroundOutputCapabilities{
            {48000, 44100}, {AudioCodec::opus, AudioCodec::pcmInt16}, 2, true, false, true},
        R"({"supportedSampleRates":[48000,44100],"supportedCodecs":[3,0],
                           "maximumOutputChannelCount":2,"supportsScheduledPlayback":true,
                           "supportsOutputLatencyReporting":false,
                           "supportsBackgroundPlayback":true})");
    auto node = output(1, Kind::iPadRemote);
    node.displayName = "iPad";
    node.capabilities = {{48000}, {AudioCodec::pcmFloat32}, 1, true, true, false};
    test::expectGolden(node, R"({"id":"10000000-0000-0000-0000-000000000011",
        "deviceID":{"rawValue":"10000000-0000-0000-0000-000000000021"},"kind":"iPadRemote",
        "displayName":"iPad","capabilities":{"supportedSampleRates":[48000],
        "supportedCodecs":[1],"maximumOutputChannelCount":1,"supportsScheduledPlayback":true,
        "supportsOutputLatencyReporting":true,"supportsBackgroundPlayback":false}})");
    // A 32-bit gain is written as its own shortest text.
    const SurroundSpeakerAssignment assignment{
        id(31), id(11), Role::surroundRight, 0.1f, -2.5, std::nullopt, true, false};
    // The gain must read 0.1. Widening the float to a double first would bring out digits such as
    // 0.10000000149. The absent distance leaves no member behind.
    test::expectGolden(assignment, R"({"id":"10000000-0000-0000-0000-000000000031",
        "outputNodeID":"10000000-0000-0000-0000-000000000011","channelRole":"surroundRight",
        "gain":0.1,"delayTrimMilliseconds":-2.5,"isMuted":true,"isEnabled":false})");
    auto group = validGroup();
    // Shortens the expected text. One assignment would be refused against the three valid outputs,
    // but encoding doesn't need a group that fits a set of outputs.
    group.assignments.resize(1);
    group.assignments[0].distanceFromListenerMeters = 2.5;
    test::expectGolden(group, R"({"id":"10000000-0000-0000-0000-000000000001","name":"거실",
        "includesMacLocalOutput":true,"assignments":[{"id":"10000000-0000-0000-0000-000000000031",
        "outputNodeID":"10000000-0000-0000-0000-000000000011","channelRole":"frontLeft",
        "gain":1.0,"delayTrimMilliseconds":0.0,"distanceFromListenerMeters":2.5,
        "isMuted":false,"isEnabled":true}],"sourceMode":"stereoUpmix",
        "upmixStrategy":"conservative","latencyPreset":"balanced"})");
}

// Codec numbers end at 3, so 4 is the first unknown one, and a codec given by name is refused even
// when the name exists. The other enums are the opposite: they are read from names, and an unknown
// name throws.
TEST(SurroundSpeakerGroupJson, RefusesUnknownCasesAndCodecNumbers) {
    EXPECT_THROW(json::decode<AudioCodec>(Json(4)), JsonCodingError);
    EXPECT_THROW(json::decode<AudioCodec>(Json("opus")), JsonCodingError);
    EXPECT_EQ(json::decode<AudioCodec>(Json(2)), AudioCodec::aacLC);
    EXPECT_THROW(json::decode<SurroundOutputDeviceKind>(Json("macRemote")), JsonCodingError);
    EXPECT_THROW(json::decode<SurroundLatencyPreset>(Json("fast")), JsonCodingError);
    EXPECT_THROW(json::decode<SurroundLayoutKind>(Json("quad")), JsonCodingError);
    EXPECT_THROW(json::decode<SpeakerPlaybackMode>(Json("mirrored")), JsonCodingError);
    // The distance is missing here as well, but it is optional, so the absent gain is what makes
    // decoding fail.
    EXPECT_NE(test::decodingFailure<SurroundSpeakerAssignment>(
                  R"({"id":"10000000-0000-0000-0000-000000000031",
                      "outputNodeID":"10000000-0000-0000-0000-000000000011",
                      "channelRole":"frontLeft","delayTrimMilliseconds":0,
                      "isMuted":false,"isEnabled":true})"),
              "decoded");  // gain is required
}

// Pins the split behind the limits tested above, where up to four remote outputs may stand beside
// a single Mac.
TEST(SurroundOutputDeviceKind, OnlyTheMacIsLocal) {
    EXPECT_FALSE(isRemote(Kind::macLocal));
    EXPECT_TRUE(isRemote(Kind::iPadRemote));
    EXPECT_TRUE(isRemote(Kind::iPhoneRemote));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
