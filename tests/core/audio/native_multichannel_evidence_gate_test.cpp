/*
 * Tests a gate that accepts a multichannel capture when its channel layout and its recorded
 * impulses both agree with the expected speakers. The layout comes first: channel count, then
 * labels or a layout tag, then the set of roles they form. Impulse evidence is judged once that
 * stage has passed, so a layout failure hides whatever is wrong with the impulses. The tests
 * follow these stages, using observations that would be accepted and spoiling one aspect at a
 * time.
 */
#include "core/audio/native_multichannel_evidence_gate.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Reason = NativeMultichannelEvidenceRejectionReason;
using Role = SurroundChannelRole;

std::vector<NativeMultichannelImpulseObservation> clean(std::initializer_list<Role> roles,
                                                        std::size_t channels, int each = 2) {
    std::vector<NativeMultichannelImpulseObservation> out;
    std::size_t index = 0;
    for (Role role : roles) {
        for (int i = 0; i < each; ++i) {
            std::vector<float> peaks(channels, 0.01f);
            peaks[index] = 0.5f;
            out.push_back({role, peaks});
        }
        ++index;
    }
    return out;
}

TEST(NativeMultichannelEvidenceGate, LayoutAndSpeakerSetStages) {
    // Passed to every row, including those with five or six channels. Its three peaks would not
    // fit those, yet no impulse reason is expected, because the layout has already been rejected.
    const auto frontThree = clean({Role::frontLeft, Role::frontRight, Role::center}, 3);
    struct Case {
        const char* what;
        std::int64_t channels;
        std::optional<std::uint32_t> tag;
        std::vector<std::uint32_t> labels;
        std::vector<Reason> expected;
        // How many channels received a role, which can be above zero even when the layout is
        // rejected.
        std::size_t assignments;
    } cases[] = {
        {"two channels", 2, std::nullopt, {1, 2}, {Reason::channelCountOutsideSupportedRange}, 0},
        {"seven channels", 7, std::nullopt, {}, {Reason::channelCountOutsideSupportedRange}, 0},
        {"no layout", 3, std::nullopt, {}, {Reason::channelLayoutMissing}, 0},
        {"a tag of discrete channels names no speaker",
         3,
         0x00930003u,
         {},
         {Reason::unsupportedChannelLayout, Reason::unsupportedSpeakerSet},
         0},
        {"a tag the table does not know",
         3,
         0x00C80003u,
         {},
         {Reason::channelLayoutChannelCountMismatch},
         0},
        {"a tag of another count",
         5,
         0x00790006u,
         {},
         {Reason::channelLayoutChannelCountMismatch},
         0},
        {"a hexagonal tag has rear and centre surround",
         6,
         0x006E0006u,
         {},
         {Reason::unsupportedChannelLayout, Reason::unsupportedSpeakerSet},
         3},
        {"label count differs",
         3,
         std::nullopt,
         {1, 2},
         {Reason::channelLayoutChannelCountMismatch},
         0},
        {"front three accepted", 3, std::nullopt, {1, 2, 3}, {}, 3},
        {"LFE in a five-channel set",
         5,
         std::nullopt,
         {1, 2, 4, 5, 6},
         {Reason::unsupportedSpeakerSet},
         4},
        {"six channels without LFE",
         6,
         std::nullopt,
         {1, 2, 3, 5, 6, 10},
         {Reason::duplicateChannelRole, Reason::unsupportedSpeakerSet},
         5},
        {"duplicate role",
         3,
         std::nullopt,
         {1, 1, 3},
         {Reason::duplicateChannelRole, Reason::unsupportedSpeakerSet},
         2},
        {"unknown label",
         3,
         std::nullopt,
         {1, 2, 42},
         {Reason::unsupportedChannelLayout, Reason::unsupportedSpeakerSet},
         2},
    };
    for (const auto& c : cases) {
        auto a = NativeMultichannelEvidenceGate::assess(c.channels, c.tag, c.labels, frontThree);
        EXPECT_EQ(a.rejectionReasons, c.expected) << c.what;
        EXPECT_EQ(a.assignments.size(), c.assignments) << c.what;
        // The tag is handed back unchanged, for rejected layouts as well.
        EXPECT_EQ(a.channelLayoutTag, c.tag) << c.what;
    }
    auto accepted = NativeMultichannelEvidenceGate::assess(
        3, std::nullopt, std::vector<std::uint32_t>{1, 2, 3}, frontThree);
    EXPECT_TRUE(accepted.isAccepted());
    // The channel index counts from zero while the label is Core Audio's number, so the centre is
    // channel 2 with label 3.
    EXPECT_EQ(accepted.assignments[2],
              (NativeMultichannelChannelAssignmentEvidence{2, 3, Role::center}));
}

// Where the capture gives a layout tag and no labels, the labels are the
// tag's, in its channel order.
TEST(NativeMultichannelEvidenceGate, LabelsComeFromTheLayoutTag) {
    struct Case {
        const char* what;
        std::uint32_t tag;
        std::vector<std::uint32_t> labels;
        std::vector<Role> roles;  // in channel order
    };
    // The channel orders differ on purpose: the centre comes first in MPEG 3.0 B and second in
    // MPEG 5.0 C. Assuming left, right, centre would put impulses on the wrong channels. The last
    // row also shows that LFE is accepted in a six-channel set.
    const Case cases[] = {
        {"MPEG 3.0 B", 0x00720003u, {3, 1, 2}, {Role::center, Role::frontLeft, Role::frontRight}},
        {"quadraphonic",
         0x006C0004u,
         {1, 2, 5, 6},
         {Role::frontLeft, Role::frontRight, Role::surroundLeft, Role::surroundRight}},
        {"MPEG 5.0 C",
         0x00770005u,
         {1, 3, 2, 5, 6},
         {Role::frontLeft, Role::center, Role::frontRight, Role::surroundLeft,
          Role::surroundRight}},
        {"MPEG 5.1 A",
         0x00790006u,
         {1, 2, 3, 4, 5, 6},
         {Role::frontLeft, Role::frontRight, Role::center, Role::surroundLeft,
          Role::surroundRight}},
    };
    for (const auto& c : cases) {
        std::vector<NativeMultichannelImpulseObservation> observations;
        // Channel and role advance separately because LFE takes up a channel without a role. In
        // MPEG 5.1 A, channel 3 is skipped and channel 4 belongs to role 3, the left surround.
        for (std::size_t channel = 0, role = 0; channel < c.labels.size(); ++channel) {
            if (c.labels[channel] == 4) continue;  // LFE: no role, no impulse
            for (int i = 0; i < 2; ++i) {
                std::vector<float> peaks(c.labels.size(), 0.01f);
                peaks[channel] = 0.5f;
                observations.push_back({c.roles[role], peaks});
            }
            ++role;
        }
        // The label list is left empty so that the gate has to derive it from the tag; the labels
        // in the row serve to build the impulses and check the result.
        const auto a = NativeMultichannelEvidenceGate::assess(
            static_cast<std::int64_t>(c.labels.size()), c.tag, {}, observations);
        EXPECT_TRUE(a.isAccepted()) << c.what;
        EXPECT_EQ(a.channelLabels, c.labels) << c.what;
        std::vector<Role> roles;
        for (const auto& assignment : a.assignments) roles.push_back(assignment.role);
        EXPECT_EQ(roles, c.roles) << c.what;
    }
}

TEST(NativeMultichannelEvidenceGate, ImpulseStage) {
    const std::vector<std::uint32_t> labels{1, 2, 3};
    using Obs = NativeMultichannelImpulseObservation;
    // Two good observations for each of the three roles, enough for the minimum of two that most
    // rows use.
    auto base = clean({Role::frontLeft, Role::frontRight, Role::center}, 3);
    struct Case {
        const char* what;
        std::vector<Obs> extra;
        // When set, the extra observations stand alone; otherwise they are appended to the good
        // set, so one bad observation is enough to cause rejection.
        bool replace;
        std::int64_t minimum;
        float minimumPeak;
        // The highest allowed ratio of another channel's peak to the peak of the role's own
        // channel.
        float maximumLeakage;
        std::vector<Reason> expected;
    } cases[] = {
        {"no observations", {}, true, 2, 0.01f, 0.1f, {Reason::impulseEvidenceMissing}},
        {"leakage 1.0 allowed is malformed",
         {},
         false,
         2,
         0.01f,
         1.0f,
         {Reason::impulseEvidenceMalformed}},
        {"minimum peak 0 is malformed",
         {},
         false,
         2,
         0.0f,
         0.1f,
         {Reason::impulseEvidenceMalformed}},
        {"own channel exactly at the minimum passes",
         {{Role::center, {0.0f, 0.0f, 0.01f}}},
         false,
         2,
         0.01f,
         0.1f,
         {}},
        {"leakage exactly at the maximum passes",
         {{Role::center, {0.05f, 0.0f, 0.5f}}},
         false,
         2,
         0.01f,
         0.1f,
         {}},
        {"silent own channel",
         {{Role::center, {0.0f, 0.0f, 0.005f}}},
         false,
         2,
         0.01f,
         0.1f,
         {Reason::impulseExpectedChannelSilent}},
        {"equal earlier peak dominates",
         {{Role::center, {0.5f, 0.0f, 0.5f}}},
         false,
         2,
         0.01f,
         0.1f,
         {Reason::impulseDominantChannelMismatch, Reason::impulseLeakageTooHigh}},
        {"wrong peak count",
         {{Role::center, {0.5f, 0.0f}}},
         false,
         2,
         0.01f,
         0.1f,
         {Reason::impulseEvidenceMalformed}},
        {"negative peak",
         {{Role::center, {-0.1f, 0.0f, 0.5f}}},
         false,
         2,
         0.01f,
         0.1f,
         {Reason::impulseEvidenceMalformed}},
        {"role seen once", {}, false, 3, 0.01f, 0.1f, {Reason::impulseEvidenceMissing}},
        {"role without a channel",
         {{Role::surroundLeft, {0.5f, 0.0f, 0.0f}}},
         false,
         2,
         0.01f,
         0.1f,
         {Reason::impulseEvidenceMalformed}},
    };
    for (const auto& c : cases) {
        std::vector<Obs> observations = c.replace ? c.extra : base;
        if (!c.replace) observations.insert(observations.end(), c.extra.begin(), c.extra.end());
        auto a = NativeMultichannelEvidenceGate::assess(3, std::nullopt, labels, observations,
                                                        c.minimum, c.minimumPeak, c.maximumLeakage);
        EXPECT_EQ(a.rejectionReasons, c.expected) << c.what;
        // The layout is valid throughout this table, so the three assignments remain even when the
        // impulses are refused.
        EXPECT_EQ(a.assignments.size(), 3u) << c.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
