/*
 * Checks the rules that keep labels and nonce prefixes of different purposes apart. Labels are
 * first completed the way the code uses them and then compared pairwise, while their form and the
 * nonce prefixes are checked character by character.
 */
#include "core/crypto/domain_labels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace domain_labels;

// Labels are mixed in without a length prefix: a label (with a role word) that
// was a prefix of another would let one purpose's input pass for another's.
TEST(DomainLabels, AreDistinctAndNoneIsAPrefixOfAnother) {
    // A label ending in a slash is incomplete until a role word follows, so it enters the
    // comparison once for each role.
    std::vector<std::string> texts;
    for (std::string_view label : kAllLabels) {
        if (label.ends_with('/')) {
            texts.push_back(std::string(label) + std::string(kHostRoleWord));
            texts.push_back(std::string(label) + std::string(kReceiverRoleWord));
        } else {
            texts.emplace_back(label);
        }
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Both orders of a pair are tried, because a text can be a prefix of another without the
        // reverse being true. A label listed twice fails as well, since equal texts are prefixes
        // of each other.
        for (std::size_t j = 0; j < texts.size(); ++j) {
            if (i == j) continue;
            EXPECT_FALSE(texts[j].starts_with(texts[i])) << texts[i] << " vs " << texts[j];
        }
    }
    EXPECT_FALSE(std::string(kHostRoleWord).starts_with(kReceiverRoleWord));
    EXPECT_FALSE(std::string(kReceiverRoleWord).starts_with(kHostRoleWord));
}

TEST(DomainLabels, FollowProductPurposeVersionForm) {
    for (std::string_view label : kAllLabels) {
        EXPECT_TRUE(label.starts_with("Quorvel/")) << label;
        std::string_view body = label.ends_with('/') ? label.substr(0, label.size() - 1) : label;
        EXPECT_TRUE(body.ends_with("/v1")) << label;
        // These bounds leave printable ASCII without the space.
        for (char c : label) EXPECT_TRUE(c > 0x20 && c < 0x7f) << label;
    }
    // The four channel labels have four parts: product, channel, direction, version.
    for (std::string_view label : {kHostToReceiverControl, kReceiverToHostControl,
                                   kHostToReceiverVideo, kHostToReceiverAudio}) {
        EXPECT_EQ(std::count(label.begin(), label.end(), '/'), 3) << label;
    }
}

TEST(DomainLabels, NoncePrefixesAreFourCapitalsAndDiffer) {
    const std::uint32_t prefixes[] = {kHostControlNoncePrefix, kReceiverControlNoncePrefix,
                                      kProgramAudioNoncePrefix, kCursorNoncePrefix};
    for (std::size_t i = 0; i < std::size(prefixes); ++i) {
        for (std::size_t j = i + 1; j < std::size(prefixes); ++j) {
            EXPECT_NE(prefixes[i], prefixes[j]);
        }
    }
    for (std::uint32_t prefix : prefixes) {
        // Shifts of 24, 16, 8 and 0 take the four bytes from the most significant down.
        for (int shift = 24; shift >= 0; shift -= 8) {
            char c = static_cast<char>((prefix >> shift) & 0xff);
            EXPECT_TRUE(c >= 'A' && c <= 'Z');
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
