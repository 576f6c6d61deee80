#include "core/audio/program_audio_tap_mixer.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Tap = ProgramAudioTapMixer::Tap;

constexpr std::uint64_t kStart = 1'000'000'000;
constexpr std::int64_t kFragment = 480;

std::uint64_t stampOf(std::int64_t frame) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(kStart) +
                                      frame * 1'000'000'000 / 48000);
}

// A stereo chunk whose left sample of frame i is `value(i)`, right its negation.
template <typename Value>
CapturedProgramAudioChunk chunkOf(std::int64_t frames, std::uint64_t stamp, Value value) {
    Bytes pcm(static_cast<std::size_t>(frames) * 4);
    for (std::int64_t i = 0; i < frames; ++i) {
        const std::int16_t left = value(i);
        const auto right = static_cast<std::int16_t>(-left);
        std::memcpy(pcm.data() + i * 4, &left, 2);
        std::memcpy(pcm.data() + i * 4 + 2, &right, 2);
    }
    return CapturedProgramAudioChunk::make(std::move(pcm), frames, stamp);
}

CapturedProgramAudioChunk silence(std::int64_t firstFrame) {
    return chunkOf(kFragment, stampOf(firstFrame), [](std::int64_t) { return std::int16_t{0}; });
}

// The left channel of everything that went out, and the stamps in order.
struct Heard {
    std::vector<std::int16_t> left;
    std::vector<std::uint64_t> stamps;
    void take(const std::vector<CapturedProgramAudioChunk>& chunks) {
        for (const auto& chunk : chunks) {
            stamps.push_back(chunk.presentationTimeNanoseconds);
            for (std::int64_t i = 0; i < chunk.frameCount; ++i) {
                std::int16_t sample = 0;
                std::memcpy(&sample, chunk.bytes().data() + i * 4, 2);
                left.push_back(sample);
            }
        }
    }
};

// A joining tap that plays a ramp (1, 2, 3 … per frame) from `rampFrom`,
// read in fragments whose stamps wander by `jitterNs` around the truth and
// start `skewFrames` off the leading tap's: the ramp lands where its stamps
// say, once, whole, with no frame doubled or lost.
TEST(ProgramAudioTapMixer, LaysTheJoiningTapWhereItsStampsPlaceItAndKeepsEveryFrame) {
    struct Case {
        const char* name;
        std::int64_t skewFrames;
        std::int64_t jitterNs;
    };
    for (const Case& c : {Case{"aligned", 0, 0}, Case{"a few frames later", 157, 0},
                          Case{"a few frames earlier", -93, 0},
                          Case{"stamps that wander by 2 ms", 40, 2'000'000}}) {
        SCOPED_TRACE(c.name);
        ProgramAudioTapMixer mixer;
        Heard heard;
        constexpr std::int64_t kRampFrom = 2000;
        constexpr std::int64_t kRampFrames = 3000;
        for (std::int64_t k = 0; k < 40; ++k) {
            const std::int64_t first = k * kFragment;
            heard.take(mixer.push(Tap::leading, silence(first)));
            const std::int64_t joinedFirst = first + c.skewFrames;
            const std::int64_t wander = (k % 2 == 0 ? 1 : -1) * c.jitterNs;
            const auto joining =
                chunkOf(kFragment,
                        static_cast<std::uint64_t>(static_cast<std::int64_t>(stampOf(joinedFirst)) +
                                                   wander),
                        [&](std::int64_t i) {
                            const std::int64_t t = joinedFirst + i - kRampFrom;
                            return static_cast<std::int16_t>(t >= 0 && t < kRampFrames ? t + 1 : 0);
                        });
            heard.take(mixer.push(Tap::joining, joining));
        }
        ASSERT_GE(heard.left.size(), static_cast<std::size_t>(kRampFrom + kRampFrames));
        const auto first = std::find(heard.left.begin(), heard.left.end(), 1) - heard.left.begin();
        EXPECT_NEAR(first, kRampFrom, c.jitterNs == 0 ? 1 : 100);
        for (std::int64_t i = 0; i < kRampFrames; ++i) {
            ASSERT_EQ(heard.left[static_cast<std::size_t>(first + i)], i + 1) << "frame " << i;
        }
        // Only what the joining tap heard before the leading tap's first frame.
        EXPECT_EQ(mixer.droppedJoiningFrames(),
                  static_cast<std::uint64_t>(std::max<std::int64_t>(-c.skewFrames, 0)));
        for (std::size_t k = 0; k < heard.stamps.size(); ++k) {
            EXPECT_EQ(heard.stamps[k], stampOf(static_cast<std::int64_t>(k) * kFragment))
                << "the leading tap's stamps go out as they came";
        }
    }
}

TEST(ProgramAudioTapMixer, SumsBothTapsAndSaturates) {
    ProgramAudioTapMixer mixer;
    Heard heard;
    const auto level = [](std::int16_t v) { return [v](std::int64_t) { return v; }; };
    heard.take(mixer.push(Tap::leading, chunkOf(kFragment, stampOf(0), level(1000))));
    heard.take(mixer.push(Tap::joining, chunkOf(kFragment, stampOf(0), level(234))));
    heard.take(mixer.push(Tap::leading, chunkOf(kFragment, stampOf(kFragment), level(30000))));
    heard.take(mixer.push(Tap::joining, chunkOf(kFragment, stampOf(kFragment), level(30000))));
    ASSERT_EQ(heard.left.size(), 2u * kFragment);
    EXPECT_EQ(heard.left.front(), 1234);
    EXPECT_EQ(heard.left.back(), 32767);
}

// The leading tap does not wait for a joining tap that falls silent past the
// bound, audio that comes after its place went out is dropped and counted,
// and an ended joining tap holds nothing back.
TEST(ProgramAudioTapMixer, WaitsForTheJoiningTapOnlyWithinItsBound) {
    ProgramAudioTapMixer::Parameters parameters;
    parameters.maximumWaitFrames = 3 * kFragment;
    ProgramAudioTapMixer mixer(parameters);
    Heard heard;
    heard.take(mixer.push(Tap::joining, silence(0)));
    for (std::int64_t k = 0; k < 4; ++k)
        heard.take(mixer.push(Tap::leading, silence(k * kFragment)));
    EXPECT_EQ(heard.stamps.size(), 1u) << "only the covered chunk went; the rest wait";
    heard.take(mixer.push(Tap::leading, silence(4 * kFragment)));
    EXPECT_EQ(heard.stamps.size(), 2u) << "past the bound the oldest goes unmixed";

    heard.take(mixer.push(Tap::joining, silence(kFragment)));
    EXPECT_EQ(mixer.droppedJoiningFrames(), static_cast<std::uint64_t>(kFragment));
    EXPECT_EQ(heard.stamps.size(), 2u);

    heard.take(mixer.endJoining());
    EXPECT_EQ(heard.stamps.size(), 5u);
    heard.take(mixer.push(Tap::leading, silence(5 * kFragment)));
    EXPECT_EQ(heard.stamps.size(), 6u);
}

// A joining tap whose stamps jump (its clock re-anchored after a hole) is
// placed afresh; what it had laid past the new place gives way.
TEST(ProgramAudioTapMixer, PlacesTheJoiningTapAfreshWhenItsStampsJump) {
    ProgramAudioTapMixer mixer;
    Heard heard;
    const auto marked = [](std::int16_t v) { return [v](std::int64_t) { return v; }; };
    heard.take(mixer.push(Tap::leading, silence(0)));
    heard.take(mixer.push(Tap::joining, chunkOf(2 * kFragment, stampOf(0), marked(5))));
    // Stamped 1.5 fragments later than the count says: a gap, then the new place.
    heard.take(
        mixer.push(Tap::joining, chunkOf(3 * kFragment, stampOf(3 * kFragment + 240), marked(7))));
    // Stamped two fragments earlier than the count: the tail laid past it gives way.
    heard.take(
        mixer.push(Tap::joining, chunkOf(kFragment, stampOf(4 * kFragment + 240), marked(9))));
    for (std::int64_t k = 1; k < 6; ++k)
        heard.take(mixer.push(Tap::leading, silence(k * kFragment)));
    heard.take(mixer.endJoining());
    ASSERT_EQ(heard.left.size(), 6u * kFragment);
    EXPECT_EQ(heard.left[0], 5);
    EXPECT_EQ(heard.left[2 * kFragment - 1], 5);
    EXPECT_EQ(heard.left[2 * kFragment], 0) << "the gap stays silent";
    EXPECT_EQ(heard.left[3 * kFragment + 239], 0);
    EXPECT_EQ(heard.left[3 * kFragment + 240], 7);
    EXPECT_EQ(heard.left[4 * kFragment + 240], 9) << "the later reading holds the place";
    EXPECT_EQ(heard.left[5 * kFragment + 239], 9);
    EXPECT_EQ(heard.left[5 * kFragment + 240], 0);
    EXPECT_EQ(mixer.droppedJoiningFrames(), static_cast<std::uint64_t>(2 * kFragment));
}

TEST(ProgramAudioTapMixer, PlacesJoiningAudioThatCameFirstOnTheFirstLeadingChunk) {
    ProgramAudioTapMixer mixer;
    Heard heard;
    heard.take(mixer.push(Tap::joining, chunkOf(kFragment, stampOf(100),
                                                [](std::int64_t) { return std::int16_t{3}; })));
    EXPECT_TRUE(heard.stamps.empty());
    heard.take(mixer.push(Tap::leading, silence(0)));
    heard.take(mixer.push(Tap::leading, silence(kFragment)));
    heard.take(mixer.endJoining());
    ASSERT_EQ(heard.left.size(), 2u * kFragment);
    EXPECT_EQ(heard.left[99], 0);
    EXPECT_EQ(heard.left[100], 3);
    EXPECT_EQ(heard.left[579], 3);
    EXPECT_EQ(heard.left[580], 0);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
