/*
 * Checks the fixed stereo coefficients of each channel role, that the surround enumerations are
 * written to JSON as their case names, and that a channel mix is an object with two gains.
 */
#include <gtest/gtest.h>

#include "core/support/json_coding.hpp"
#include "core/surround/distributed_speaker_channel_mix.hpp"
#include "core/surround/surround_channel_role.hpp"
#include "core/surround/surround_source_mode.hpp"
#include "core/surround/surround_upmix_strategy.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(SurroundChannelRole, CasesAndStereoCoefficientsInOrder) {
    struct Row {
        const char* name;
        double left;
        double right;
    };
    const Row rows[] = {{"frontLeft", 1.0, 0.0},
                        {"center", 0.5, 0.5},
                        {"frontRight", 0.0, 1.0},
                        {"surroundLeft", 0.5, 0.0},
                        {"surroundRight", 0.0, 0.5}};
    auto roles = allCases<SurroundChannelRole>();
    // Stops here on a mismatch, since the loop indexes rows by the position of the role and could
    // read past the end.
    ASSERT_EQ(roles.size(), std::size(rows));
    for (std::size_t i = 0; i < roles.size(); ++i) {
        EXPECT_EQ(caseName(roles[i]), rows[i].name);
        EXPECT_EQ(stereoCoefficients(roles[i]), std::make_pair(rows[i].left, rows[i].right))
            << rows[i].name;
        EXPECT_EQ(json::encode(roles[i]), rows[i].name);
    }
    // Names are matched by exact case, so a capital F is refused.
    EXPECT_THROW(json::decode<SurroundChannelRole>(Json("FrontLeft")), JsonCodingError);
}

TEST(SurroundEnumerations, CodeAsCaseNames) {
    EXPECT_EQ(json::encode(SurroundSourceMode::monoFallback), "monoFallback");
    EXPECT_EQ(json::decode<SurroundSourceMode>(Json("nativeMultichannel")),
              SurroundSourceMode::nativeMultichannel);
    EXPECT_EQ(json::encode(SurroundUpmixStrategy::conservative), "conservative");
    EXPECT_THROW(json::decode<SurroundUpmixStrategy>(Json("loud")), JsonCodingError);
    // A number does not stand in for the name, even one that could be an enumerator's position.
    EXPECT_THROW(json::decode<SurroundUpmixStrategy>(Json(0)), JsonCodingError);
}

// Key order is free when decoding and a whole 0 is read as a double, but a gain left out is an
// error, not taken as zero.
TEST(DistributedSpeakerChannelMix, BothGainsAreRequired) {
    DistributedSpeakerChannelMix mix{0.5, 0.0};
    EXPECT_EQ(encodeJsonText(mix), R"({"leftGain":0.5,"rightGain":0.0})");
    EXPECT_EQ(decodeJsonText<DistributedSpeakerChannelMix>(R"({"rightGain":0,"leftGain":0.5})"),
              mix);
    EXPECT_THROW(decodeJsonText<DistributedSpeakerChannelMix>(R"({"leftGain":0.5})"),
                 JsonCodingError);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
